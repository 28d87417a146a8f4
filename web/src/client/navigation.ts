// Full page loads, kept behind one object so that tests can watch them instead of leaving the page.
export const pageNavigation = {
  load(url: string): void {
    window.location.assign(url);
  },
};
