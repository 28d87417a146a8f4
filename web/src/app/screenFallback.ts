// What a screen shows while its script loads. The skeletons are part of what only a signed-in user
// sees, so the signed-in frame provides them; the route table, which the first screen carries, only
// asks for them.
import { createContext, createElement, useContext, type ComponentType } from 'react';

export const ScreenFallback = createContext<ComponentType<{ page: string }> | null>(null);

export function ScreenLoading({ page }: { page: string }) {
  const Skeleton = useContext(ScreenFallback);
  return Skeleton ? createElement(Skeleton, { page }) : null;
}
