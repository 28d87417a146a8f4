// The one query cache of the page, its keys and its defaults.
import { QueryClient } from '@tanstack/react-query';

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 1, refetchOnWindowFocus: false, staleTime: 30_000 },
    },
  });
}

export const queryClient = createQueryClient();

export const queryKeys = {
  account: ['account'] as const,
  localGroup: ['local'] as const,
  local: (path: string, body: unknown) => ['local', path, body] as const,
  exams: ['exams'] as const,
  firstRunGroup: ['first-run'] as const,
  firstRun: (userId: string) => ['first-run', userId] as const,
};

// A change to a quiz (a start, a pick, a move, a flag, a finish) also changes what other screens
// show of it: the hub's resume rows, a topic's "Resume", Home's counts. Their cached replies are
// dropped, so the next visit reads the program's state instead of showing the old one first; the
// screens on display keep theirs.
export function dropQuizDependents(qc: QueryClient): void {
  qc.removeQueries({ queryKey: queryKeys.localGroup, type: 'inactive' });
}
