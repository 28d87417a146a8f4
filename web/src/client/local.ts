// The local API's wrappers (`readLocal`, `writeLocal`) and the cached read `useLocalQuery`.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { readLocal } from './localCall';
import { queryKeys } from './query';

export * from './localCall';

type Body = Record<string, unknown>;

export interface LocalQueryOptions {
  enabled?: boolean;
  keepPrevious?: boolean;
  // Drops the reply once no screen shows it, so that the next visit reads afresh.
  dropWhenHidden?: boolean;
  // For a reply read once per page load that a passing failure would otherwise hide until the
  // next start: tries again this many times, 1, 2, 4… s apart.
  retries?: number;
}

export function useLocalQuery<T = unknown>(path: string, body: Body = {}, options: LocalQueryOptions = {}) {
  return useQuery<T, Error>({
    queryKey: queryKeys.local(path, body),
    queryFn: () => readLocal<T>(path, body),
    retry: options.retries ?? false,
    retryDelay: (attempt) => Math.min(1000 * 2 ** attempt, 8000),
    enabled: options.enabled ?? true,
    placeholderData: options.keepPrevious ? keepPreviousData : undefined,
    ...(options.dropWhenHidden ? { gcTime: 0 } : {}),
  });
}
