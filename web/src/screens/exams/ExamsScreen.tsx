// "/exams": the account's exams, which are on this computer and at which version, and their downloads.
import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useToast } from '../../app/Toast';
import { Icon } from '../../components/Icon';
import { ListSkeleton } from '../../components/Skeleton';
import { downloadExam, examPhaseWord, examProgressFraction, examState, useExamProgress, useExamsList, type CatalogueExam, type ExamProgress } from '../../client/exams';

export function questionCountText(n: number): string {
  if (n < 1000) return n.toLocaleString();
  return `${(Math.floor(n / 1000) * 1000).toLocaleString()}+`;
}

export function examMetaLine(e: Pick<CatalogueExam, 'name' | 'short_name' | 'code' | 'question_count' | 'major' | 'minor'> & { version?: number }): string {
  const label = e.short_name && e.short_name !== e.name ? e.short_name : String(e.code ?? '').toUpperCase();
  const parts = label === e.name ? [] : [label];
  if (typeof e.question_count === 'number' && e.question_count > 0) parts.push(`${questionCountText(e.question_count)} questions`);
  parts.push(typeof e.major === 'number' && typeof e.minor === 'number' ? `v${e.major}.${e.minor}` : `v${e.version ?? 0}`);
  return parts.join(' · ');
}

// An exam installed here that the catalogue did not list, as a row of its own: offline the
// catalogue lists nothing, and what is installed must still show as installed.
export function installedOnlyExam(entry: unknown): CatalogueExam | null {
  const [code, version] = Array.isArray(entry) ? entry : [entry, null];
  if (typeof code !== 'string' || code === '') return null;
  const v = typeof version === 'number' && Number.isFinite(version) ? version : 0;
  return { id: code, code, name: code.toUpperCase(), short_name: '', description: '', version: v, major: null, minor: null, question_count: 0, installed: v };
}

export function progressWidth(p: ExamProgress | null | undefined): string {
  return `${Math.round(examProgressFraction(p) * 100)}%`;
}

// How many answer keys a download corrected: a count, or the list of changed questions.
export function changedCount(v: unknown): number {
  if (typeof v === 'number' && Number.isFinite(v)) return Math.max(0, v);
  return Array.isArray(v) ? v.length : 0;
}

export function downloadedMessage(name: string, changed: number): string {
  if (changed > 0) return `${name} updated. ${changed} answer ${changed === 1 ? 'key was' : 'keys were'} corrected.`;
  return `${name} is ready on this computer.`;
}

export function downloadErrorMessage(code: string): string {
  if (code === 'offline') return "You're offline. Connect to download this exam.";
  if (code === 'rate_limited') return "That's a lot of downloads today. Try again tomorrow.";
  return "Couldn't download that exam. Try again.";
}

function ExamRow({ exam, progress, busy, anyBusy, online, onDownload }: { exam: CatalogueExam; progress: ExamProgress | undefined; busy: boolean; anyBusy: boolean; online: boolean; onDownload: () => void }) {
  const state = examState(exam);
  const word = examPhaseWord(progress?.phase);
  return (
    <li className="exam-row">
      <span className={state === 'none' ? 'exam-icon' : 'exam-icon on'}>
        <Icon name={state === 'none' ? 'download' : 'check'} size={18} />
      </span>
      <div className="exam-row-text">
        <span className="exam-row-name">{exam.name}</span>
        <span className="help">{examMetaLine(exam)}</span>
        {busy ? (
          <div className="exam-progress" role="status" aria-label={`${word} ${exam.name}`}>
            <span className="bar">
              <span className="bar-fill" style={{ width: progressWidth(progress) }} />
            </span>
            <span className="help">{word}…</span>
          </div>
        ) : null}
      </div>
      {busy ? null : state === 'current' ? (
        <span className="kicker on-computer">ON THIS COMPUTER</span>
      ) : (
        <button type="button" className={state === 'update' ? 'btn' : 'btn-ghost'} disabled={anyBusy || !online} onClick={onDownload}>
          {state === 'update' ? 'Update' : 'Download'}
        </button>
      )}
    </li>
  );
}

export function ExamsScreen() {
  const list = useExamsList();
  const progress = useExamProgress();
  const qc = useQueryClient();
  const toast = useToast();
  const [busy, setBusy] = useState<string | null>(null);

  const download = async (exam: CatalogueExam) => {
    setBusy(exam.code);
    try {
      const summary = await downloadExam(qc, exam.code);
      toast.show(downloadedMessage(exam.name, changedCount(summary?.changed_keys)));
    } catch (e) {
      toast.show(downloadErrorMessage(typeof e === 'string' ? e : 'failed'), 'bad');
    } finally {
      setBusy(null);
    }
  };

  const head = (
    <header className="setup-head">
      <h1 className="page-title">
        Exams on <em>this computer.</em>
      </h1>
      <p className="lede">Download an exam once and study it offline. Everything stays sealed on this computer.</p>
    </header>
  );
  if (list.isPending) {
    return (
      <div className="page exams-page">
        {head}
        <ListSkeleton rows={4} label="Looking up your exams" />
      </div>
    );
  }
  if (list.isError || !list.data) {
    return (
      <div className="page exams-page">
        {head}
        <div className="card load-card">
          <p>We couldn't load your exams.</p>
          <button type="button" className="btn" onClick={() => void list.refetch()}>
            Try again
          </button>
        </div>
      </div>
    );
  }
  const data = list.data;
  const exams = Array.isArray(data.exams) ? data.exams : [];
  const online = data.online !== false;
  const leftOver = Array.isArray(data.installed_only) ? data.installed_only : [];
  // Offline nothing says the account gave these up: they are listed with the installed ones.
  const shownInstalled = online ? [] : leftOver.map(installedOnlyExam).filter((e): e is CatalogueExam => e != null);
  const installed = [...exams.filter((e) => examState(e) !== 'none'), ...shownInstalled];
  const others = exams.filter((e) => examState(e) === 'none');
  const only = online ? leftOver.map((x) => (Array.isArray(x) ? String(x[0]) : String(x))) : [];
  const row = (e: CatalogueExam) => (
    <ExamRow key={e.code} exam={e} progress={progress[e.code]} busy={busy === e.code} anyBusy={busy != null} online={online} onDownload={() => void download(e)} />
  );
  return (
    <div className="page exams-page" data-skel-page="exams">
      {head}
      {!online ? (
        <div className="notice info" role="status">
          You're offline. Exams already here still open; downloads wait until you're back.
        </div>
      ) : null}
      <section className="exam-group">
        <div className="exam-group-head">
          <h2 className="section-title">Downloaded</h2>
          <span className="kicker">
            {installed.length} of {exams.length + shownInstalled.length}
          </span>
        </div>
        {installed.length === 0 ? <p className="help">Nothing downloaded yet. Pick an exam below to study it here.</p> : <ul className="exam-list">{installed.map(row)}</ul>}
      </section>
      {others.length > 0 ? (
        <section className="exam-group">
          <h2 className="section-title">Your other exams</h2>
          <ul className="exam-list">{others.map(row)}</ul>
        </section>
      ) : null}
      {only.length > 0 ? (
        <p className="help">
          Also on this computer, no longer among your exams: {only.map((c) => c.toUpperCase()).join(', ')}.
        </p>
      ) : null}
    </div>
  );
}
