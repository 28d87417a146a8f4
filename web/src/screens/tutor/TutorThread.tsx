// The tutor thread: messages, the cards through which the tutor asks, picks a topic or runs a quiz,
// the result cards of what it saved, drawn diagrams and copy buttons.
import { useEffect, useState, type ReactNode } from 'react';
import { AppLink } from '../../app/AppLink';
import { Icon } from '../../components/Icon';
import { RichText } from '../../components/RichText';
import { useCopied } from '../../components/useCopied';
import { writeLocal } from '../../client/local';
import {
  pickerStatus,
  progressStatus,
  type AskPrompt,
  type ThreadItem,
  type TopicPicker,
} from './tutorModel';
import { TutorIcon } from './TutorIcons';

export function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, copy] = useCopied();
  return (
    <button type="button" className="copy-btn" aria-label={label} onClick={() => copy(text)}>
      <TutorIcon name={copied ? 'tick' : 'copy'} size={15} />
      {copied ? <span>Copied</span> : null}
    </button>
  );
}

// Drawn diagrams, per source text, for the page's life; null when the drawing failed.
const diagrams = new Map<string, string | null | Promise<string | null>>();

const PNG_PREFIX = 'data:image/png;base64,';

function drawDiagram(code: string): Promise<string | null> {
  const known = diagrams.get(code);
  if (known !== undefined) return Promise.resolve(known);
  const p = writeLocal<{ src?: unknown }>('/api/telv/tutor/diagram', { code }).then((r) => {
    const src = r.ok && typeof r.data.src === 'string' && r.data.src.startsWith(PNG_PREFIX) ? r.data.src : null;
    diagrams.set(code, src);
    return src;
  });
  diagrams.set(code, p);
  return p;
}

export function Diagram({ code }: { code: string }) {
  const cached = diagrams.get(code);
  const [src, setSrc] = useState<string | null | undefined>(typeof cached === 'string' || cached === null ? cached : undefined);
  useEffect(() => {
    let live = true;
    void drawDiagram(code).then((s) => {
      if (live) setSrc(s);
    });
    return () => {
      live = false;
    };
  }, [code]);
  if (src === undefined) {
    return (
      <div className="diagram diagram-wait" role="status">
        <span className="spinner" aria-hidden="true" />
        Drawing the diagram…
      </div>
    );
  }
  if (src === null) {
    return (
      <pre className="diagram-code">
        <code>{code}</code>
      </pre>
    );
  }
  return <img className="diagram" src={src} alt="Diagram" />;
}

const diagram = (code: string) => <Diagram code={code} />;

// The finished blocks of a streaming reply and its open tail. A block ends at an empty line outside
// fenced code and display formulas; a finished block never changes, so only the tail is set again
// as text streams in.
export function splitBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  let math = false;
  for (const line of text.split('\n')) {
    const f = /^\s{0,3}(`{3,}|~{3,})/.exec(line);
    if (f && !math) {
      if (fence === null) fence = f[1][0];
      else if (f[1][0] === fence) fence = null;
    } else if (fence === null && /^\s*\$\$\s*$/.test(line)) {
      math = !math;
    }
    if (line.trim() === '' && fence === null && !math) {
      if (current.length > 0) blocks.push(current.join('\n'));
      current = [];
      continue;
    }
    current.push(line);
  }
  blocks.push(current.join('\n'));
  return blocks;
}

function LiveReply({ text }: { text: string }) {
  const blocks = splitBlocks(text);
  return (
    <div className="md tutor-reply live-blocks">
      {blocks.map((b, i) => (
        <RichText key={i} text={b} />
      ))}
    </div>
  );
}

export function Reply({ text, live = false }: { text: string; live?: boolean }) {
  if (live) return <LiveReply text={text} />;
  return <RichText text={text} className="tutor-reply" diagram={diagram} />;
}

export interface CardHandlers {
  busy: boolean;
  noQuestions: boolean;
  onAnswer: (toolCallId: string, selected: string[], freeText: string) => void;
  onTopic: (toolCallId: string, topicId: string) => void;
  onStartQuiz: (toolCallId: string) => void;
  onSkip: (toolCallId: string) => void;
  ring?: ReactNode;
}

function QuestionCard({ item, h }: { item: { toolCallId: string; prompt: AskPrompt }; h: CardHandlers }) {
  const { prompt } = item;
  const [picked, setPicked] = useState<string[]>([]);
  const [free, setFree] = useState('');
  const toggle = (id: string) => {
    if (prompt.mode === 'single') setPicked((p) => (p[0] === id ? [] : [id]));
    else setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : [...p, id]));
  };
  const ready = picked.length > 0 || free.trim() !== '';
  return (
    <section className="tutor-card" aria-label={prompt.header || 'Question'}>
      {prompt.header ? <div className="kicker">{prompt.header}</div> : null}
      <p className="tutor-card-q">{prompt.question}</p>
      {prompt.mode !== 'text' && prompt.options.length > 0 ? (
        <div className="card-options" role={prompt.mode === 'single' ? 'radiogroup' : 'group'} aria-label={prompt.question}>
          {prompt.options.map((o) => (
            <button
              key={o.id}
              type="button"
              role={prompt.mode === 'single' ? 'radio' : 'checkbox'}
              aria-checked={picked.includes(o.id)}
              className={picked.includes(o.id) ? 'card-option on' : 'card-option'}
              disabled={h.busy}
              onClick={() => toggle(o.id)}
            >
              <span className="card-option-label">{o.label}</span>
              {o.description ? <span className="help">{o.description}</span> : null}
            </button>
          ))}
        </div>
      ) : null}
      <label className="card-free">
        <span className="label">{prompt.mode === 'text' ? 'Your answer' : 'Other (optional)'}</span>
        <textarea className="text-field" rows={2} maxLength={4000} placeholder={prompt.placeholder} value={free} disabled={h.busy} onChange={(e) => setFree(e.target.value)} />
      </label>
      <div className="tutor-card-foot">
        <button type="button" className="btn-ghost" disabled={h.busy} onClick={() => h.onSkip(item.toolCallId)}>
          Skip
        </button>
        <span className="composer-gap" />
        {h.ring}
        <button type="button" className="btn" disabled={h.busy || !ready} onClick={() => h.onAnswer(item.toolCallId, picked, free.trim())}>
          Send
        </button>
      </div>
    </section>
  );
}

function statusDot(status: string) {
  const s = pickerStatus(status);
  return (
    <span className="topic-status">
      <span className={`status-dot c-${s.colour}`} aria-hidden="true" />
      {s.label}
    </span>
  );
}

const counted = new Set(['covered', 'mastered', 'needs_review']);

function TopicPickerCard({ item, picker, h }: { item: { toolCallId: string; selection: string }; picker: TopicPicker | null; h: CardHandlers }) {
  const [browse, setBrowse] = useState(item.selection === 'browse');
  const firstSubject = picker?.subjects.find((s) => s.id === picker.recommendedSubjectId)?.id ?? picker?.subjects[0]?.id ?? null;
  const [open, setOpen] = useState<string | null>(firstSubject);
  let body;
  if (!picker) {
    body = <p className="help">Pick an exam in Study first, then come back to the Guided Path.</p>;
  } else {
    const subject = picker.subjects.find((s) => s.id === picker.recommendedSubjectId);
    const topic = subject?.topics.find((t) => t.id === picker.recommendedTopicId) ?? picker.subjects.flatMap((s) => s.topics).find((t) => t.id === picker.recommendedTopicId);
    if (topic && !browse) {
      body = (
        <div className="up-next">
          <div className="kicker">Up next · {subject?.name ?? ''}</div>
          <p className="up-next-topic">{topic.name}</p>
          {topic.scope ? <p className="help">{topic.scope}</p> : null}
          <div className="tutor-card-foot">
            <button type="button" className="btn" disabled={h.busy} onClick={() => h.onTopic(item.toolCallId, topic.id)}>
              Start this topic
            </button>
            <button type="button" className="btn-ghost" disabled={h.busy} onClick={() => setBrowse(true)}>
              Browse all topics
            </button>
          </div>
        </div>
      );
    } else {
      body = (
        <div className="picker-topics">
          {picker.subjects.map((s) => {
            const done = s.topics.filter((t) => counted.has(t.status)).length;
            const expanded = open === s.id;
            return (
              <div key={s.id} className="topic-subject">
                <button type="button" className="topic-subject-head" aria-expanded={expanded} onClick={() => setOpen(expanded ? null : s.id)}>
                  <span>{s.name}</span>
                  <span className="mono help">
                    {done}/{s.topics.length}
                  </span>
                  <Icon name="chevron" size={16} className={expanded ? 'chev open' : 'chev'} />
                </button>
                {expanded ? (
                  <ul>
                    {s.topics.map((t) => (
                      <li key={t.id}>
                        <button
                          type="button"
                          className="topic-row"
                          aria-pressed={t.id === picker.recommendedTopicId}
                          disabled={h.busy}
                          onClick={() => h.onTopic(item.toolCallId, t.id)}
                        >
                          <span>{t.name}</span>
                          {statusDot(t.status)}
                        </button>
                      </li>
                    ))}
                  </ul>
                ) : null}
              </div>
            );
          })}
        </div>
      );
    }
  }
  return (
    <section className="tutor-card" aria-label="Choose a topic">
      <div className="kicker">Choose a topic</div>
      {body}
      <div className="tutor-card-foot">
        <button type="button" className="btn-ghost" disabled={h.busy} onClick={() => h.onSkip(item.toolCallId)}>
          Skip
        </button>
      </div>
    </section>
  );
}

function QuizCard({ item, h }: { item: { toolCallId: string; phase: string; topicName: string }; h: CardHandlers }) {
  const pre = item.phase === 'pre';
  const topic = item.topicName.trim();
  return (
    <section className="tutor-card" aria-label={pre ? 'Pre-lesson quiz' : 'Mastery quiz'}>
      <div className="kicker">{pre ? 'Pre-lesson quiz' : 'Mastery quiz'}</div>
      <p className="tutor-card-q">{topic || 'No topic selected yet'}</p>
      <p className="help">
        {!topic
          ? 'Pick a topic with the tutor first, then come back to the quiz.'
          : pre
            ? 'A short check before the lesson — answers stay hidden.'
            : 'A short check to confirm what stuck — answers are revealed.'}
      </p>
      {h.noQuestions ? (
        <p className="notice">No questions are available for this topic yet — skip to keep going and the tutor will continue the lesson.</p>
      ) : null}
      <div className="tutor-card-foot">
        <button type="button" className="btn-ghost" disabled={h.busy} onClick={() => h.onSkip(item.toolCallId)}>
          Skip
        </button>
        {topic ? (
          <button type="button" className="btn" disabled={h.busy} onClick={() => h.onStartQuiz(item.toolCallId)}>
            Start quiz
          </button>
        ) : null}
      </div>
    </section>
  );
}

function answeredLine(item: Extract<ThreadItem, { kind: 'ask_user' }>): string {
  const labels = item.prompt.options.filter((o) => item.answer!.selected.includes(o.id)).map((o) => o.label);
  const free = item.answer!.freeText.trim();
  const parts = [...labels, ...(free ? [`“${free}”`] : [])];
  return parts.length > 0 ? parts.join(', ') : '—';
}

const progressColour: Record<string, string> = { green: 'c-green', gold: 'c-gold', info: 'c-info', ink: 'c-ink', rule: 'c-rule' };

function ItemBody({ item, interactive, picker, h }: { item: ThreadItem; interactive: boolean; picker: TopicPicker | null; h: CardHandlers }) {
  switch (item.kind) {
    case 'user':
    case 'ai':
      return null;
    case 'ask_user':
      if (item.answer) {
        return (
          <p className="answered-line">
            {item.prompt.question} <strong>{answeredLine(item)}</strong>
          </p>
        );
      }
      return interactive ? <QuestionCard item={item} h={h} /> : null;
    case 'choose_topic':
      if (item.answer) {
        return (
          <p className="answered-line">
            Topic chosen — <strong>{item.answer.topicName}</strong>
          </p>
        );
      }
      return interactive ? <TopicPickerCard item={item} picker={picker} h={h} /> : null;
    case 'run_quiz':
      if (item.answer) {
        return (
          <p className="answered-line">
            {item.phase === 'pre' ? 'Pre-quiz' : 'Post-quiz'} ·{' '}
            <strong>
              {item.answer.score} / {item.answer.total}
            </strong>
          </p>
        );
      }
      return interactive ? <QuizCard item={item} h={h} /> : null;
    case 'record_progress': {
      const s = progressStatus(item.status);
      return (
        <div className="result-line">
          <span>
            Progress saved — <span className={progressColour[s.colour]}>{s.label}</span>
          </span>
          <span className="mono help">{item.verified && item.masteryScore != null ? `${Math.round(item.masteryScore)}/100` : 'unverified'}</span>
        </div>
      );
    }
    case 'save_test': {
      const mock = item.testType === 'mock_exam';
      return (
        <section className="result-card">
          <div className="kicker">Test saved to your Library</div>
          <p className="result-title">{item.title}</p>
          <p className="help">
            {item.questionCount} {item.questionCount === 1 ? 'question' : 'questions'} · {mock ? 'Mock exam' : 'Quiz'}
          </p>
          <div className="result-actions">
            <AppLink href={`/test/${encodeURIComponent(item.aiQuizId)}`} className="btn">
              {mock ? 'Set up the exam' : 'Take it now'}
            </AppLink>
            <AppLink href={`/library?shelf=tests&sel=${encodeURIComponent(item.aiQuizId)}`} className="btn-ghost">
              Open in Library
            </AppLink>
          </div>
        </section>
      );
    }
    case 'deck':
      return (
        <section className="result-card">
          <div className="kicker">{item.appended ? 'Cards added to your deck' : 'Deck saved to your Library'}</div>
          <p className="result-title">{item.title}</p>
          <p className="help">
            {item.cardCount} {item.cardCount === 1 ? 'card' : 'cards'}
          </p>
          <div className="result-actions">
            <AppLink href={`/library?shelf=decks&sel=${encodeURIComponent(item.deckId)}`} className="btn-ghost">
              Open deck
            </AppLink>
          </div>
        </section>
      );
  }
}

export function UserBubble({ text, attachments }: { text: string; attachments: { kind: string; filename: string }[] }) {
  return (
    <div className="msg msg-user">
      <div className="bubble">
        {attachments.length > 0 ? (
          <ul className="bubble-chips">
            {attachments.map((a, i) => (
              <li key={i} className="attach-chip">
                {a.kind === 'pdf' ? <TutorIcon name="pdf" size={14} /> : <Icon name="image" size={14} />}
                <span className="attach-name">{a.filename || (a.kind === 'pdf' ? 'PDF' : 'Image')}</span>
              </li>
            ))}
          </ul>
        ) : null}
        {text ? <p className="bubble-text">{text}</p> : null}
      </div>
      {text ? <CopyButton text={text} label="Copy message" /> : null}
    </div>
  );
}

export function ThreadItemView({ item, interactive, picker, h }: { item: ThreadItem; interactive: boolean; picker: TopicPicker | null; h: CardHandlers }) {
  if (item.kind === 'user') return <UserBubble text={item.text} attachments={item.attachments} />;
  const body = <ItemBody item={item} interactive={interactive} picker={picker} h={h} />;
  return (
    <div className="msg msg-ai" data-kind={item.kind}>
      {item.text.trim() !== '' ? (
        <div className="ai-text">
          <Reply text={item.text} />
          {item.kind === 'ai' ? <CopyButton text={item.text} label="Copy reply" /> : null}
        </div>
      ) : null}
      {body}
    </div>
  );
}
