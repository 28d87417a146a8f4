// A menu button: opening moves focus to the first item; arrows, Home and End move; Escape, Tab, a
// click outside and any item close it (focus back on the button unless Tab or a click moved it).
import { useEffect, useId, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';

export interface MenuItem {
  label: string;
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
  checked?: boolean;
}

export interface ActionMenuProps {
  label: string;
  button: ReactNode;
  buttonClass?: string;
  menuLabel?: string;
  items: MenuItem[];
  align?: 'left' | 'right';
}

export function ActionMenu({ label, button, buttonClass = 'icon-btn', menuLabel, items, align = 'right' }: ActionMenuProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const id = useId();
  const checkable = items.some((i) => i.checked !== undefined);

  const list = () => Array.from(menuRef.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]:not([disabled])') ?? []);

  useEffect(() => {
    if (!open) return;
    list()[0]?.focus();
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const onKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      setOpen(false);
      buttonRef.current?.focus();
      return;
    }
    if (e.key === 'Tab') {
      setOpen(false);
      return;
    }
    const items = list();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const to: Record<string, number> = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 };
    if (!(e.key in to) || items.length === 0) return;
    e.preventDefault();
    items[(to[e.key] + items.length) % items.length]?.focus();
  };

  return (
    <div className="action-menu" ref={ref}>
      <button
        type="button"
        ref={buttonRef}
        className={buttonClass}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        {button}
      </button>
      {open ? (
        <div id={id} className={`account-menu action-menu-list ${align}`} role="menu" aria-label={menuLabel ?? label} ref={menuRef} onKeyDown={onKey}>
          {items.map((it) => (
            <button
              key={it.label}
              type="button"
              role={checkable ? 'menuitemradio' : 'menuitem'}
              aria-checked={checkable ? it.checked === true : undefined}
              tabIndex={-1}
              disabled={it.disabled}
              className={it.danger ? 'menu-item danger' : 'menu-item'}
              onClick={() => {
                setOpen(false);
                buttonRef.current?.focus();
                it.onSelect();
              }}
            >
              {it.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
