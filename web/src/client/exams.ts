// The exam catalogue: the cached list, downloads, and the progress of installs.
import { useQuery, type QueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { callCommand, inShell } from './shell';
import { previewDelay } from './preview';
import { queryKeys } from './query';
import { useAppEvent } from './events';

export interface CatalogueExam {
  id: string;
  code: string;
  name: string;
  short_name: string;
  description: string;
  version: number;
  // Unknown (null) for an exam known only from what is installed here.
  major: number | null;
  minor: number | null;
  question_count: number;
  installed: number | null;
  pvp_enabled?: boolean;
}

export interface ExamsList {
  online: boolean;
  exams: CatalogueExam[];
  installed_only: [string, ...unknown[]][];
}

export interface DownloadSummary {
  code: string;
  version: number;
  questions: number;
  handouts: number;
  images: number;
  changed_keys: unknown;
}

export interface ExamProgress {
  code: string;
  phase: string;
  fraction: number;
}

export async function fetchExamsList(): Promise<ExamsList> {
  if (!inShell()) {
    await previewDelay();
    const { previewExams } = await import('./previewSamples');
    return previewExams() as ExamsList;
  }
  return callCommand<ExamsList>('exams_list');
}

export function useExamsList() {
  return useQuery<ExamsList>({ queryKey: queryKeys.exams, queryFn: fetchExamsList, retry: false, staleTime: 60_000 });
}

export function examState(exam: Pick<CatalogueExam, 'installed' | 'version'>): 'none' | 'update' | 'current' {
  if (exam.installed == null) return 'none';
  return exam.installed < exam.version ? 'update' : 'current';
}

// Resolves or rejects as the command does, but only after the catalogue was read again.
export async function downloadExam(qc: QueryClient, code: string): Promise<DownloadSummary> {
  if (!inShell()) {
    await new Promise((r) => setTimeout(r, 1500));
    return { code, version: 0, questions: 0, handouts: 0, images: 0, changed_keys: 0 };
  }
  try {
    const result = await callCommand<DownloadSummary>('exam_download', { code });
    await qc.invalidateQueries({ queryKey: queryKeys.exams });
    return result;
  } catch (e) {
    await qc.invalidateQueries({ queryKey: queryKeys.exams });
    throw e;
  }
}

export function useExamProgress(): Record<string, ExamProgress> {
  const [map, setMap] = useState<Record<string, ExamProgress>>({});
  useAppEvent<ExamProgress>('exam-progress', (p) => {
    if (p && typeof p.code === 'string') setMap((m) => ({ ...m, [p.code]: p }));
  });
  return map;
}

function clamp01(v: unknown): number {
  const n = typeof v === 'number' && Number.isFinite(v) ? v : 0;
  return Math.min(1, Math.max(0, n));
}

// One bar for the whole install, across its phases.
export function examProgressFraction(p: ExamProgress | null | undefined): number {
  if (!p) return 0;
  const f = clamp01(p.fraction);
  switch (p.phase) {
    case 'downloading': return 0.05;
    case 'verifying': return 0.1 + 0.1 * f;
    case 'extracting': return 0.2 + 0.5 * f;
    case 'installing': return 0.7 + 0.28 * f;
    case 'done': return 1;
    default: return 0;
  }
}

export function examPhaseWord(phase: string | undefined): string {
  switch (phase) {
    case 'verifying': return 'Checking';
    case 'extracting': return 'Unpacking';
    case 'installing': return 'Installing';
    case 'done': return 'Finishing';
    default: return 'Downloading';
  }
}
