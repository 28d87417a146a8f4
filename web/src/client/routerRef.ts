// The page's router, for refreshes that re-run its route data. The page registers it at start,
// before the query cache is loaded, so it is kept apart from the refresh itself.
let routerRef: { revalidate: () => unknown } | null = null;

export function registerRouter(router: { revalidate: () => unknown }): void {
  routerRef = router;
}

export function registeredRouter(): { revalidate: () => unknown } | null {
  return routerRef;
}
