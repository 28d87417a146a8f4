// The first use of an account on this computer: bring the study data over, count the pictures,
// download the suggested exam, then mark the first run done. Skipping leaves the rest to the
// background sync.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { FocusPage, SignOutButton } from '../../app/FocusPage';
import { ProgressMeter } from '../../components/ProgressMeter';
import { StatusLine } from '../../components/StatusLine';
import { readLocal } from '../../client/local';
import { fetchAccountStatus } from '../../client/account';
import { queryKeys } from '../../client/query';
import { useAppEvent } from '../../client/events';
import { cancelFirstSync, runFirstSync } from '../../client/firstRun';
import { downloadExam, examPhaseWord, examProgressFraction, useExamProgress } from '../../client/exams';

export type FirstRunState =
  | { kind: 'data' }
  | { kind: 'pictures'; done: number; total: number }
  | { kind: 'exam'; code: string }
  | { kind: 'offline' }
  | { kind: 'paused' }
  | { kind: 'error' }
  | { kind: 'exam_failed'; code: string; offline: boolean };

const count = (n: number) => n.toLocaleString();

export function picturesLabel(done: number, total: number): string {
  return `Bringing over your pictures · ${count(Math.min(done, total))} of ${count(total)}`;
}

interface Copy {
  label: string;
  title: string;
  emphasis: string;
  lede: string;
}

const common = {
  title: 'Getting this computer ',
  emphasis: 'ready.',
  lede: "We're bringing over your study from your phone, so this computer picks up right where you left off.",
};

export function firstRunCopy(s: FirstRunState): Copy {
  switch (s.kind) {
    case 'offline':
      return {
        label: 'OFFLINE',
        title: 'You’re ',
        emphasis: 'offline.',
        lede: "Connect to the internet to bring over your study from your phone. You can also start now: everything syncs once you're back online.",
      };
    case 'paused':
      return {
        label: 'MAINTENANCE',
        title: 'Back ',
        emphasis: 'shortly.',
        lede: "Cloud sync is under maintenance for a few minutes, so your study can't come over yet. Try again soon, or start now and it syncs once it's back.",
      };
    case 'error':
      return {
        label: 'FIRST TIME HERE',
        title: 'That didn’t ',
        emphasis: 'go through.',
        lede: "We couldn't bring over your study just now. Try again, or start now and it syncs in the background.",
      };
    case 'exam_failed':
      return {
        label: s.offline ? 'OFFLINE' : 'DOWNLOAD',
        title: 'Couldn’t download ',
        emphasis: `${s.code.toUpperCase()}.`,
        lede: s.offline
          ? "You're offline, so the exam can't download yet. Your study data is here. Try again once you're connected, or download it later from Exams on this computer."
          : "Your study data is here, but the exam didn't download. Try again, or download it later from Exams on this computer.",
      };
    default:
      return { label: 'FIRST TIME HERE', ...common };
  }
}

// "gate" from a first sync means the account is not ready; the gate screen then takes over. When the
// account is ready all the same (it changed or settled while the call ran), the sync is asked again
// this many times, this far apart, before the screen offers Try again instead of waiting for ever.
export const GATE_RETRIES = 3;
export const GATE_RETRY_MS = 1000;

export function FirstRunScreen() {
  const [state, setState] = useState<FirstRunState>({ kind: 'data' });
  const attempt = useRef(0);
  const gateRetries = useRef(0);
  const mounted = useRef(true);
  const qc = useQueryClient();
  const navigate = useNavigate();
  const progress = useExamProgress();
  const stateRef = useRef(state);
  stateRef.current = state;

  const current = (a: number) => mounted.current && attempt.current === a;

  const finish = useCallback(async () => {
    await readLocal('local/first-run-done').catch(() => undefined);
    // A device still to be set up goes straight to setup: passing through Home would flash it, and an
    // announcement opening over it on a slow machine would count as seen before it could be read.
    const home = await readLocal<{ setupDone?: unknown }>('local/home').catch(() => null);
    navigate(home?.setupDone === false ? '/setup' : '/', { replace: true });
    void qc.invalidateQueries({ queryKey: queryKeys.localGroup });
    void qc.invalidateQueries({ queryKey: queryKeys.exams });
    await qc.invalidateQueries({ queryKey: queryKeys.firstRunGroup });
  }, [navigate, qc]);

  const download = useCallback(
    async (code: string) => {
      attempt.current += 1;
      const a = attempt.current;
      setState({ kind: 'exam', code });
      try {
        await downloadExam(qc, code);
      } catch (e) {
        if (current(a)) setState({ kind: 'exam_failed', code, offline: e === 'offline' });
        return;
      }
      if (current(a)) await finish();
    },
    [qc, finish],
  );

  const run = useCallback(async () => {
    attempt.current += 1;
    const a = attempt.current;
    setState({ kind: 'data' });
    const r = await runFirstSync().catch(() => ({ result: 'error' as const, pendingPictures: 0, suggestedExam: null }));
    if (!current(a)) return;
    if (r.result === 'gate') {
      const status = await fetchAccountStatus().catch(() => null);
      if (!current(a) || !status?.user || status.access.state !== 'ready') return;
      gateRetries.current += 1;
      if (gateRetries.current > GATE_RETRIES) {
        setState({ kind: 'error' });
        return;
      }
      await new Promise((done) => setTimeout(done, GATE_RETRY_MS));
      if (current(a)) void runRef.current();
      return;
    }
    if (r.result !== 'ok') {
      setState({ kind: r.result });
      return;
    }
    if (r.suggestedExam) await download(r.suggestedExam);
    else await finish();
  }, [download, finish]);

  const skip = () => {
    attempt.current += 1;
    cancelFirstSync();
    void finish();
  };

  // One run per mount; a later identity of `run` must not start another.
  const runRef = useRef(run);
  runRef.current = run;
  useEffect(() => {
    mounted.current = true;
    void runRef.current();
    return () => {
      mounted.current = false;
      attempt.current += 1;
    };
  }, []);

  useAppEvent<{ phase?: unknown; done?: unknown; total?: unknown }>('first-run-progress', (p) => {
    const k = stateRef.current.kind;
    if (k !== 'data' && k !== 'pictures') return;
    if (p?.phase === 'pictures' && typeof p.total === 'number' && p.total > 0) {
      setState({ kind: 'pictures', done: typeof p.done === 'number' ? Math.max(0, p.done) : 0, total: p.total });
    }
  });

  const copy = firstRunCopy(state);
  let content: ReactNode;
  switch (state.kind) {
    case 'data':
      content = <StatusLine text="Getting your study data…" />;
      break;
    case 'pictures':
      content = (
        <>
          <ProgressMeter fraction={Math.min(state.done, state.total) / state.total} label={picturesLabel(state.done, state.total)} />
          <button type="button" className="btn" onClick={skip}>
            Continue — finish pictures in the background
          </button>
        </>
      );
      break;
    case 'exam': {
      const p = progress[state.code];
      content = <ProgressMeter fraction={examProgressFraction(p)} label={`${examPhaseWord(p?.phase)} ${state.code.toUpperCase()}…`} />;
      break;
    }
    default:
      content = (
        <>
          <button
            type="button"
            className="btn"
            onClick={() => {
              gateRetries.current = 0;
              void (state.kind === 'exam_failed' ? download(state.code) : run());
            }}
          >
            Try again
          </button>
          <button type="button" className="btn-ghost" onClick={skip}>
            Continue anyway
          </button>
        </>
      );
  }
  return (
    <FocusPage chapter="WELCOME" label={copy.label} title={copy.title} emphasis={copy.emphasis} lede={copy.lede}>
      {content}
      <SignOutButton />
    </FocusPage>
  );
}
