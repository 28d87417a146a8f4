// The ways into the reader: the shelf of an exam's handouts, one subject's book of chapters, and the
// user's highlights, notes and bookmarked pages across handouts.
import { Fragment, useEffect, useRef, useState, type ReactNode } from 'react';
import { useParams, useSearchParams } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { LocalError, useLocalQuery } from '../../client/local';
import { arr, formatCount, num, obj, str, type Obj } from '../../components/study/format';
import { FORMULA, colourRgb } from './handoutDoc';
import { handoutHref } from './readerModel';
import { minutesHint, useAudioIndex } from './Narration';

const SUBJECT_COLOURS = ['var(--gold)', 'var(--accent)', 'var(--info)', 'var(--green)', 'var(--red)', 'var(--ink3)'];

export function subjectColour(position: unknown): string {
  const p = Math.trunc(num(position, 1));
  return SUBJECT_COLOURS[(((p - 1) % 6) + 6) % 6];
}

export type ReadingState = 'notStarted' | 'inProgress' | 'read';

export function readState(v: unknown): ReadingState {
  return v === 'read' || v === 'inProgress' ? v : 'notStarted';
}

export function NarrationBadge({ id, audio }: { id: string; audio: Map<string, number> }) {
  const ms = audio.get(id);
  if (ms === undefined) return null;
  return (
    <span className="tag narration-badge" title="This handout has a narrated episode">
      <Icon name="listen" size={12} /> {minutesHint(ms)}
    </span>
  );
}

export interface Segment {
  x: number;
  width: number;
  state: ReadingState;
}

// The bar's segments: one per handout, or merged runs of equal states when there is no room for gaps.
export function segmentLayout(states: readonly ReadingState[], w: number): Segment[] {
  const n = states.length;
  if (n === 0 || !(w > 0)) return [];
  const r = w / n;
  const gap = r < 2 ? 0 : Math.min(3, r / 3);
  const width = (w - gap * (n - 1)) / n;
  const out: Segment[] = [];
  let i = 0;
  while (i < n) {
    let j = i;
    if (gap === 0) while (j + 1 < n && states[j + 1] === states[i]) j++;
    const start = i * (width + gap);
    out.push({ x: start, width: j * (width + gap) + width - start, state: states[i] });
    i = j + 1;
  }
  return out;
}

export function ReadingSegments({ states, colour }: { states: readonly ReadingState[]; colour: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [w, setW] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    setW(el.getBoundingClientRect().width);
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setW(el.getBoundingClientRect().width));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const segs = segmentLayout(states, w);
  const width = segs.length ? segs[0].width : 0;
  const radius = Math.min(2, width / 2);
  return (
    <div className="reading-segments" ref={ref} aria-hidden="true">
      {w > 0 ? (
        <svg width={w} height="6" viewBox={`0 0 ${w} 6`}>
          {segs.map((s, i) => (
            <rect
              key={i}
              x={s.x}
              y="0"
              width={s.width}
              height="6"
              rx={Math.min(radius, s.width / 2)}
              fill={s.state === 'notStarted' ? 'var(--rule-soft)' : colour}
              opacity={s.state === 'inProgress' ? 0.35 : 1}
            />
          ))}
        </svg>
      ) : null}
    </div>
  );
}

function ResumeCard({ r, colour, place, audio }: { r: Obj; colour: string; place: string; audio: Map<string, number> }) {
  const id = str(r.id);
  const started = readState(r.state) === 'inProgress';
  return (
    <AppLink href={handoutHref(id, str(r.lastBlockId) || null)} className="card resume-card">
      <span className="kicker">{r.upNext === true ? 'UP NEXT' : 'CONTINUE READING'}</span>
      <span className="resume-title">{str(r.title)}</span>
      <span className="help">in {place}</span>
      <span className="resume-state">
        <span className="state-dot" style={started ? { background: colour, borderColor: colour } : { borderColor: colour }} />
        {started ? 'In progress' : 'Not started'}
        <NarrationBadge id={id} audio={audio} />
      </span>
    </AppLink>
  );
}

export function HandoutShelf() {
  const [params] = useSearchParams();
  const exam = params.get('exam');
  const q = useLocalQuery<Obj>('local/handouts', exam ? { exam } : {});
  const audio = useAudioIndex();
  if (q.isPending) return <PageSkeleton page="handouts" />;
  if (q.error) return <LoadFailure retry={() => void q.refetch()} />;
  const d = obj(q.data);
  const total = num(d.total);
  const read = num(d.read);
  const inProgress = num(d.inProgress);
  const notes = num(d.notesCount);
  const examName = d.exam ? str(obj(d.exam).name) : null;
  const all = total > 0 && read >= total;
  const resume = d.resume ? obj(d.resume) : null;
  return (
    <div className="page shelf" data-skel-page="handouts">
      <header className="shelf-head">
        <AppLink href="/study" className="crumb">
          <Icon name="back" size={16} /> Study
        </AppLink>
        <div className="kicker">{examName ? `HANDOUTS · ${examName}` : 'HANDOUTS'}</div>
        <h1 className="page-title">
          Read a <em>subject</em>.
        </h1>
      </header>
      {total === 0 ? (
        <section className="card">
          <div className="kicker">NO HANDOUTS YET</div>
          <p className="help">Study handouts will appear here once they are published.</p>
        </section>
      ) : (
        <>
          <section className="shelf-summary">
            <div className="shelf-count">
              <span>
                {formatCount(read)} of {formatCount(total)} handouts read
              </span>
              <AppLink href="/handouts/notes" className="pill">
                <Icon name="edit" size={12} /> Notes{notes > 0 ? ` ${formatCount(notes)}` : ''}
              </AppLink>
            </div>
            <div className="thin-bar" role="progressbar" aria-label="Handouts read" aria-valuemin={0} aria-valuemax={total} aria-valuenow={read}>
              <span style={{ width: `${Math.min(100, (100 * read) / total)}%`, background: all ? 'var(--green)' : 'var(--accent)' }} />
            </div>
            <p className="help">
              {all ? 'Every handout read.' : inProgress > 0 ? `${formatCount(inProgress)} more ${inProgress === 1 ? 'is' : 'are'} in progress.` : 'Open a subject to start reading.'}
            </p>
          </section>
          {resume ? <ResumeCard r={resume} colour={subjectColour(resume.subjectPosition)} place={str(resume.subjectName)} audio={audio} /> : null}
          <div className="kicker">SUBJECTS</div>
          <div className="subject-grid">
            {arr(d.subjects).map((raw, i) => {
              const s = obj(raw);
              const colour = subjectColour(s.position);
              const st = num(s.total);
              const rd = num(s.read);
              const chapters = num(s.chapters);
              const next = s.next ? obj(s.next) : null;
              const started = num(s.started) > 0 || rd > 0;
              return (
                <section key={str(s.id) || i} className="card subject-card" style={{ borderTopColor: colour }}>
                  <AppLink href={`/handouts/book/${encodeURIComponent(str(s.id))}`} className="subject-name">
                    {str(s.name)}
                  </AppLink>
                  <span className="help">
                    {s.hasQuickReference === true ? 'Quick Reference and ' : ''}
                    {chapters} {chapters === 1 ? 'chapter' : 'chapters'}
                  </span>
                  <ReadingSegments states={arr(s.states).map(readState)} colour={colour} />
                  <span className="help subject-status">{st === 0 ? '' : rd >= st ? 'Finished' : started ? `${rd} of ${st} read` : 'Not started'}</span>
                  {next ? (
                    <AppLink href={handoutHref(str(next.id), str(next.lastBlockId) || null)} className="subject-foot">
                      <span className="kicker">{!started ? 'Start with' : next.upNext === true ? 'Up next' : 'Continue'}</span>
                      <span>{str(next.title)}</span>
                      <NarrationBadge id={str(next.id)} audio={audio} />
                    </AppLink>
                  ) : (
                    <AppLink href={`/handouts/book/${encodeURIComponent(str(s.id))}`} className="subject-foot">
                      <span>Finished</span>
                      <span className="help"> · Read it again</span>
                    </AppLink>
                  )}
                </section>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}

export interface Chapter {
  topic: string;
  entries: Obj[];
}

// Subtopic entries in order; a new chapter whenever the topic differs from the previous entry's.
export function bookChapters(entries: readonly Obj[]): Chapter[] {
  const out: Chapter[] = [];
  let prev: string | null = null;
  for (const e of entries) {
    if (e.kind !== 'subtopic') continue;
    const t = str(e.topicId);
    if (out.length === 0 || t !== prev) out.push({ topic: str(e.topic), entries: [] });
    out[out.length - 1].entries.push(e);
    prev = t;
  }
  return out;
}

function Stop({ e, resumeId, audio }: { e: Obj; resumeId: string | null; audio: Map<string, number> }) {
  const state = readState(e.state);
  const id = str(e.id);
  return (
    <li className="stop">
      <span className={state === 'read' ? 'stop-node read' : 'stop-node'}>{state === 'read' ? <Icon name="check" size={12} /> : null}</span>
      <AppLink href={handoutHref(id)} className={id === resumeId ? 'stop-card current' : 'stop-card'}>
        <span className="stop-title">{str(e.title)}</span>
        <NarrationBadge id={id} audio={audio} />
        <span className="help">{state === 'read' ? 'Read' : state === 'inProgress' ? 'In progress' : ''}</span>
        <Icon name="chevron" size={16} />
      </AppLink>
    </li>
  );
}

export function HandoutBook() {
  const { subjectId = '' } = useParams();
  const q = useLocalQuery<Obj>('local/handouts/book', { subject: subjectId });
  const audio = useAudioIndex();
  if (q.isPending) return <PageSkeleton page="handout-book" />;
  if (q.error) {
    if (q.error instanceof LocalError && q.error.status === 404) return <NotFoundPage notFound />;
    return <LoadFailure retry={() => void q.refetch()} />;
  }
  const book = obj(obj(q.data).book);
  const subject = obj(book.subject);
  const entries = arr(book.entries).map((e) => obj(e));
  const readN = entries.filter((e) => e.state === 'read').length;
  const progress = entries.filter((e) => e.state === 'inProgress').length;
  const resume = book.resume ? obj(book.resume) : null;
  const colour = subjectColour(subject.position);
  const quick = entries.find((e) => e.kind === 'quick_reference') ?? null;
  const chapters = bookChapters(entries);
  const resumeId = resume ? str(resume.id) : null;
  return (
    <div className="page book" data-skel-page="handout-book">
      <header className="shelf-head">
        <AppLink href={`/handouts?exam=${encodeURIComponent(str(book.examId))}`} className="crumb">
          <Icon name="back" size={16} /> Handouts
        </AppLink>
        <div className="kicker">
          HANDOUTS · {readN} OF {entries.length} READ{progress > 0 ? ` · ${progress} IN PROGRESS` : ''}
        </div>
        <h1 className="page-title">{str(subject.name)}</h1>
      </header>
      {entries.length === 0 ? <p className="help">This subject has no handouts yet.</p> : null}
      {resume ? <ResumeCard r={resume} colour={colour} place={str(resume.place) || str(subject.name)} audio={audio} /> : null}
      {quick ? (
        <section className="chapter">
          <div className="chapter-head">
            <span className="chapter-mark mono">REF</span>
            <h2 className="chapter-title">Quick Reference</h2>
          </div>
          <ol className="stops">
            <Stop e={{ ...quick, title: 'Every key fact on a few pages' }} resumeId={resumeId} audio={audio} />
          </ol>
        </section>
      ) : null}
      {chapters.map((c, n) => (
        <section key={n} className="chapter">
          <div className="chapter-head">
            <span className="chapter-mark mono">CH. {n + 1}</span>
            <h2 className="chapter-title">{c.topic}</h2>
          </div>
          <ol className="stops">
            {c.entries.map((e, k) => (
              <Stop key={str(e.id) || k} e={e} resumeId={resumeId} audio={audio} />
            ))}
          </ol>
        </section>
      ))}
    </div>
  );
}

export function filterWithNotes(subjects: readonly Obj[]): Obj[] {
  return subjects
    .map((s) => ({
      ...s,
      handouts: arr(s.handouts)
        .map((h) => obj(h))
        .map((h) => ({ ...h, marks: arr(h.marks).filter((m) => obj(m).kind === 'textbox' || (typeof obj(m).note === 'string' && str(obj(m).note).trim() !== '')) }))
        .filter((h) => h.marks.length > 0),
    }))
    .filter((s) => s.handouts.length > 0);
}

export function HandoutNotes() {
  const [params] = useSearchParams();
  const exam = params.get('exam');
  const filter = params.get('filter');
  const q = useLocalQuery<Obj>('local/handouts/notes', exam ? { exam } : {});
  if (q.isPending) return <PageSkeleton page="handout-notes" />;
  if (q.error) return <LoadFailure retry={() => void q.refetch()} />;
  const d = obj(q.data);
  const ex = d.exam ? obj(d.exam) : null;
  const examId = ex ? str(ex.id) : '';
  const total = num(d.total);
  const bookmarks = num(d.bookmarks);
  const tabHref = (f: string | null) => {
    const sp = new URLSearchParams();
    if (examId) sp.set('exam', examId);
    if (f) sp.set('filter', f);
    const t = sp.toString();
    return `/handouts/notes${t ? `?${t}` : ''}`;
  };
  const tab = filter === 'notes' || filter === 'bookmarks' ? filter : null;
  const subjects = arr(d.subjects).map((s) => obj(s));
  const shown = tab === 'notes' ? filterWithNotes(subjects) : subjects;
  return (
    <div className="page notes" data-skel-page="handout-notes">
      <header className="shelf-head">
        <AppLink href={examId ? `/handouts?exam=${encodeURIComponent(examId)}` : '/handouts'} className="crumb">
          <Icon name="back" size={16} /> Handouts
        </AppLink>
        <div className="kicker">{ex ? `HANDOUTS · ${str(ex.name)}` : 'HANDOUTS'}</div>
        <h1 className="page-title">
          Your <em>notes</em>.
        </h1>
      </header>
      {total === 0 && bookmarks === 0 ? (
        <section className="card">
          <div className="kicker">NOTHING MARKED YET</div>
          <p className="help">Select any text in a handout to highlight it or add a note.</p>
        </section>
      ) : (
        <>
          <nav className="notes-tabs">
            <AppLink href={tabHref(null)} className={tab === null ? 'chip on' : 'chip'} aria-current={tab === null ? 'page' : undefined}>
              All {formatCount(total)}
            </AppLink>
            <AppLink href={tabHref('notes')} className={tab === 'notes' ? 'chip on' : 'chip'} aria-current={tab === 'notes' ? 'page' : undefined}>
              With notes {formatCount(num(d.withNotes))}
            </AppLink>
            <AppLink href={tabHref('bookmarks')} className={tab === 'bookmarks' ? 'chip on' : 'chip'} aria-current={tab === 'bookmarks' ? 'page' : undefined}>
              Bookmarked pages {formatCount(bookmarks)}
            </AppLink>
          </nav>
          {tab === 'bookmarks' ? <BookmarkedPages subjects={arr(d.bookmarkSubjects).map((s) => obj(s))} /> : <MarkList subjects={shown} />}
          {d.truncated === true ? <p className="help">Showing your 2,000 oldest marks.</p> : null}
        </>
      )}
    </div>
  );
}

function SubjectHead({ s }: { s: Obj }) {
  return (
    <h2 className="notes-subject">
      <span className="state-dot" style={{ background: subjectColour(s.position), borderColor: subjectColour(s.position) }} />
      {str(s.name)}
    </h2>
  );
}

// Subjects, their handouts and one row per item of `key` in each handout.
function NoteGroups({ subjects, rows, render }: { subjects: Obj[]; rows: 'bookmarks' | 'marks'; render: (handout: Obj, item: Obj, n: number) => ReactNode }) {
  return (
    <>
      {subjects.map((s, i) => (
        <section key={i} className="notes-group">
          <SubjectHead s={s} />
          {arr(s.handouts).map((hv, k) => {
            const h = obj(hv);
            return (
              <Fragment key={k}>
                <div className="kicker">{h.kind === 'quick_reference' ? 'QUICK REFERENCE' : str(h.title)}</div>
                <ul className="notes-rows">{arr(h[rows]).map((item, j) => render(h, obj(item), j))}</ul>
              </Fragment>
            );
          })}
        </section>
      ))}
    </>
  );
}

function BookmarkedPages({ subjects }: { subjects: Obj[] }) {
  const any = subjects.some((s) => arr(s.handouts).some((h) => arr(obj(h).bookmarks).length > 0));
  if (!any) return <p className="help">No bookmarked pages yet. Use Bookmark at the top of any handout.</p>;
  return (
    <NoteGroups
      subjects={subjects}
      rows="bookmarks"
      render={(h, b, j) => {
        const label = typeof b.label === 'string' && b.label ? b.label : null;
        const heading = typeof b.heading === 'string' && b.heading ? b.heading : null;
        return (
          <li key={j}>
            <AppLink href={handoutHref(str(h.id), str(b.blockId) || null)} className="notes-row">
              <span className="notes-bar" style={{ background: 'var(--accent)' }} />
              <span className="notes-text">
                <span>{label ?? heading ?? 'Bookmarked page'}</span>
                {label && heading ? <span className="help">{heading}</span> : null}
              </span>
            </AppLink>
          </li>
        );
      }}
    />
  );
}

function MarkList({ subjects }: { subjects: Obj[] }) {
  if (subjects.length === 0) return <p className="help">No notes yet. Click a highlight in a handout to add one.</p>;
  return (
    <NoteGroups
      subjects={subjects}
      rows="marks"
      render={(h, o, j) => {
        const box = o.kind === 'textbox';
        const note = typeof o.note === 'string' ? o.note : null;
        return (
          <li key={str(o.id) || j}>
            <AppLink href={handoutHref(str(h.id), str(o.blockId) || null)} className="notes-row">
              <span className="notes-bar" style={{ background: box ? 'var(--ink3)' : colourRgb(o.color) }} />
              <span className="notes-text">
                {box ? null : <span className="notes-snapshot">{str(o.snapshot).split(FORMULA).join('…').trim()}</span>}
                {note ? <span className={box ? 'ho-textbox' : 'help'}>{note}</span> : null}
              </span>
            </AppLink>
          </li>
        );
      }}
    />
  );
}
