// The product website (a build setting); its support, privacy, terms and download pages open outside.
export const WEBSITE = (import.meta.env.VITE_TELV_WEBSITE as string | undefined)?.replace(/\/+$/, '') || 'https://telv.app';

export const websitePage = {
  terms: `${WEBSITE}/terms`,
  privacy: `${WEBSITE}/privacy`,
  support: `${WEBSITE}/support`,
  download: `${WEBSITE}/download`,
};
