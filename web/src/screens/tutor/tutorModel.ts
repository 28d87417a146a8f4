// The tutor's screen data read from outside replies (every member may be missing or of another type),
// and the words and figures the tutor screens share.
import { arr, num, obj, str } from '../../components/study/format';

export interface TutorMode {
  key: string;
  label: string;
  description: string;
  icon: string;
}

export interface ConversationSummary {
  id: string;
  title: string;
  starred: boolean;
  modeKey: string;
}

export interface TutorHome {
  examId: string | null;
  modes: TutorMode[];
  balance: number | null;
  conversations: ConversationSummary[];
}

export interface ConversationInfo {
  id: string;
  title: string;
  starred: boolean;
  modeKey: string;
  contextTokens: number;
  maxContextTokens: number;
  isContextFull: boolean;
  handoutHelp: boolean;
  questionHelp: boolean;
}

export interface AskPrompt {
  header: string;
  question: string;
  mode: 'single' | 'multi' | 'text';
  options: { id: string; label: string; description: string }[];
  placeholder: string;
}

interface ItemBase {
  id: string;
  text: string;
}

export type ThreadItem =
  | (ItemBase & { kind: 'user'; attachments: { kind: string; filename: string }[] })
  | (ItemBase & { kind: 'ai' })
  | (ItemBase & { kind: 'ask_user'; toolCallId: string; prompt: AskPrompt; answer: { selected: string[]; freeText: string } | null })
  | (ItemBase & { kind: 'choose_topic'; toolCallId: string; selection: string; answer: { topicName: string } | null })
  | (ItemBase & { kind: 'run_quiz'; toolCallId: string; phase: string; topicName: string; answer: { score: number; total: number } | null })
  | (ItemBase & { kind: 'record_progress'; status: string; verified: boolean; masteryScore: number | null })
  | (ItemBase & { kind: 'save_test'; testType: string; title: string; questionCount: number; aiQuizId: string })
  | (ItemBase & { kind: 'deck'; appended: boolean; title: string; cardCount: number; deckId: string });

export interface PickerTopic {
  id: string;
  name: string;
  status: string;
  scope: string;
}

export interface PickerSubject {
  id: string;
  name: string;
  topics: PickerTopic[];
}

export interface TopicPicker {
  recommendedSubjectId: string | null;
  recommendedTopicId: string | null;
  subjects: PickerSubject[];
}

export interface ConversationView {
  conversation: ConversationInfo;
  items: ThreadItem[];
  pending: { toolCallId: string; name: string } | null;
  failed: boolean;
  picker: TopicPicker | null;
  balance: number | null;
}

const finiteOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const idOf = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

export function readTutorHome(v: unknown): TutorHome {
  const o = obj(v);
  const exam = obj(o.exam);
  const examId = idOf(exam.id) ?? idOf(o.examId);
  const modes: TutorMode[] = [];
  for (const m of arr(o.modes)) {
    const x = obj(m);
    const key = idOf(x.key);
    if (key && !modes.some((y) => y.key === key)) modes.push({ key, label: str(x.label, key), description: str(x.description), icon: str(x.icon) });
  }
  const conversations: ConversationSummary[] = [];
  for (const c of arr(o.conversations)) {
    const x = obj(c);
    const id = idOf(x.id);
    if (id) conversations.push({ id, title: str(x.title), starred: x.starred === true, modeKey: str(x.modeKey) });
  }
  return { examId, modes, balance: finiteOrNull(o.balance), conversations };
}

function readPrompt(v: unknown): AskPrompt {
  const p = obj(v);
  const mode = p.mode === 'multi' || p.mode === 'text' ? p.mode : 'single';
  const options: AskPrompt['options'] = [];
  for (const x of arr(p.options)) {
    const o = obj(x);
    const id = idOf(o.id);
    if (id) options.push({ id, label: str(o.label, id), description: str(o.description) });
  }
  return { header: str(p.header), question: str(p.question), mode, options, placeholder: str(p.placeholder) };
}

export function readThreadItem(v: unknown): ThreadItem | null {
  const o = obj(v);
  const id = idOf(o.id);
  if (!id) return null;
  const text = str(o.text);
  const answer = o.answer === undefined || o.answer === null ? null : obj(o.answer);
  switch (o.kind) {
    case 'user': {
      const attachments = arr(o.attachments).map((a) => {
        const x = obj(a);
        return { kind: x.kind === 'pdf' ? 'pdf' : 'image', filename: str(x.filename) };
      });
      return { kind: 'user', id, text, attachments };
    }
    case 'ai':
      return { kind: 'ai', id, text };
    case 'ask_user':
      return {
        kind: 'ask_user',
        id,
        text,
        toolCallId: str(o.toolCallId),
        prompt: readPrompt(o.prompt),
        answer: answer ? { selected: arr(answer.selected).filter((s): s is string => typeof s === 'string'), freeText: str(answer.freeText) } : null,
      };
    case 'choose_topic':
      return { kind: 'choose_topic', id, text, toolCallId: str(o.toolCallId), selection: str(o.selection), answer: answer ? { topicName: str(answer.topicName) } : null };
    case 'run_quiz':
      return {
        kind: 'run_quiz',
        id,
        text,
        toolCallId: str(o.toolCallId),
        phase: str(o.phase, 'pre'),
        topicName: str(o.topicName),
        answer: answer ? { score: num(answer.score), total: num(answer.total) } : null,
      };
    case 'record_progress':
      return { kind: 'record_progress', id, text, status: str(o.status), verified: o.verified === true, masteryScore: finiteOrNull(o.masteryScore) };
    case 'save_test': {
      const quizId = idOf(o.aiQuizId);
      if (!quizId) return null;
      return { kind: 'save_test', id, text, testType: str(o.testType), title: str(o.title), questionCount: Math.max(0, Math.floor(num(o.questionCount))), aiQuizId: quizId };
    }
    default: {
      // Any other kind is a deck the tutor saved; without a deck there is nothing to show.
      const deckId = idOf(o.deckId);
      if (!deckId) return null;
      return { kind: 'deck', id, text, appended: o.appended === true, title: str(o.title), cardCount: Math.max(0, Math.floor(num(o.cardCount))), deckId };
    }
  }
}

function readPicker(v: unknown): TopicPicker | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const p = v as Record<string, unknown>;
  const subjects: PickerSubject[] = [];
  for (const s of arr(p.subjects)) {
    const x = obj(s);
    const id = idOf(x.id);
    if (!id) continue;
    const topics: PickerTopic[] = [];
    for (const t of arr(x.topics)) {
      const y = obj(t);
      const tid = idOf(y.id);
      if (tid) topics.push({ id: tid, name: str(y.name), status: str(y.status, 'not_started'), scope: str(y.scope) });
    }
    subjects.push({ id, name: str(x.name), topics });
  }
  return { recommendedSubjectId: idOf(p.recommendedSubjectId), recommendedTopicId: idOf(p.recommendedTopicId), subjects };
}

export function readConversationView(v: unknown, id: string): ConversationView {
  const o = obj(v);
  const c = obj(o.conversation);
  const thread = obj(o.thread);
  const pending = obj(thread.pending);
  const items: ThreadItem[] = [];
  for (const x of arr(thread.items)) {
    const item = readThreadItem(x);
    if (item) items.push(item);
  }
  return {
    conversation: {
      id: idOf(c.id) ?? id,
      title: str(c.title),
      starred: c.starred === true,
      modeKey: str(c.modeKey),
      contextTokens: Math.max(0, num(c.contextTokens)),
      maxContextTokens: Math.max(0, num(c.maxContextTokens)),
      isContextFull: c.isContextFull === true,
      handoutHelp: c.handoutHelp === true,
      questionHelp: c.questionHelp === true,
    },
    items,
    pending: idOf(pending.toolCallId) ? { toolCallId: pending.toolCallId as string, name: str(pending.name) } : null,
    failed: thread.failed === true,
    picker: readPicker(o.picker),
    balance: finiteOrNull(o.balance),
  };
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function isUuid(v: unknown): v is string {
  return typeof v === 'string' && UUID.test(v);
}

const credits = new Intl.NumberFormat('en-PH');

export function formatCredits(n: number): string {
  return credits.format(Number.isFinite(n) ? n : 0);
}

const toolLabels: Record<string, string> = {
  web_search: 'Searching the web',
  web_fetch: 'Reading page',
  search_sources: 'Searching references',
  read_more: 'Reading the reference',
  list_documents: 'Checking available references',
  python_calculator: 'Calculating',
  generate_test: 'Writing your test',
  generate_flashcards: 'Writing your cards',
};

export function toolLabel(tool: string): string {
  return Object.prototype.hasOwnProperty.call(toolLabels, tool) ? toolLabels[tool] : `Using ${tool}`;
}

export interface TopicStatus {
  label: string;
  colour: 'green' | 'gold' | 'info' | 'ink' | 'rule';
}

const statuses: Record<string, TopicStatus> = {
  mastered: { label: 'Mastered', colour: 'green' },
  needs_review: { label: 'Needs review', colour: 'gold' },
  covered: { label: 'Covered', colour: 'info' },
  in_progress: { label: 'In progress', colour: 'ink' },
  not_started: { label: 'Not started', colour: 'rule' },
};

// A topic's status in the picker: unknown ones read as not started.
export function pickerStatus(status: string): TopicStatus {
  return Object.prototype.hasOwnProperty.call(statuses, status) ? statuses[status] : statuses.not_started;
}

// A saved progress status: unknown ones show their own text in the ink colour.
export function progressStatus(status: string): TopicStatus {
  return Object.prototype.hasOwnProperty.call(statuses, status) ? statuses[status] : { label: status, colour: 'ink' };
}

export function greetingPart(hour: number): string {
  if (hour < 12) return 'this morning';
  if (hour < 18) return 'this afternoon';
  return 'this evening';
}

// The hour of `now` in `zone` ("Asia/Manila" when the system gives none).
export function hourIn(now: Date, zone: string | undefined): number {
  try {
    const h = new Intl.DateTimeFormat('en-US', { hour: 'numeric', hourCycle: 'h23', timeZone: zone ?? 'Asia/Manila' }).format(now);
    const n = Number(h);
    return Number.isFinite(n) ? n % 24 : now.getHours();
  } catch {
    return now.getHours();
  }
}

// How full a conversation is, 0 to 1.
export function fillFraction(used: number, max: number, full: boolean): number {
  if (full) return 1;
  if (max > 0) return Math.min(1, Math.max(0, used / max));
  return 0;
}

export type RingTone = 'red' | 'gold' | 'muted';

export function ringTone(fraction: number, full: boolean): RingTone {
  if (full || fraction >= 0.9) return 'red';
  if (fraction >= 0.75) return 'gold';
  return 'muted';
}

export const LOW_BALANCE = 10;
