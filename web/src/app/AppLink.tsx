// A link: addresses with a scheme are plain links (those with target "_blank" open in the system
// browser); anything else navigates inside the app and shows whether that navigation is under way.
import type { AnchorHTMLAttributes, ReactNode } from 'react';
import { Link, useNavigation } from 'react-router';

const hasScheme = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;

export function isExternalHref(href: string): boolean {
  return hasScheme.test(href);
}

// Whether a navigation to `href` (path with query) is under way.
export function useNavigatingTo(href: string): boolean {
  const nav = useNavigation();
  if (nav.state === 'idle' || !nav.location) return false;
  return nav.location.pathname + nav.location.search === href;
}

type Props = Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'href'> & { href: string; children?: ReactNode; replace?: boolean };

export function AppLink({ href, children, replace, ...rest }: Props) {
  if (isExternalHref(href)) {
    return (
      <a href={href} {...rest}>
        {children}
      </a>
    );
  }
  return <InAppLink href={href} replace={replace} {...rest}>{children}</InAppLink>;
}

function InAppLink({ href, children, replace, ...rest }: Props) {
  const pending = useNavigatingTo(href);
  return (
    <Link to={href} replace={replace} data-pending={pending ? 'true' : undefined} {...rest}>
      {children}
    </Link>
  );
}

export function ExternalLink({ href, children, className }: { href: string; children: ReactNode; className?: string }) {
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" className={className}>
      {children}
    </a>
  );
}
