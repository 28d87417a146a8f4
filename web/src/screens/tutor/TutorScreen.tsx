// "/tutor" and "/tutor/:id": one conversation with Velmira (or a new one) beside the list of
// conversations. A turn streams over a channel; the thread reloads when it ends. Replies that arrive
// after the user moved on change nothing.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useNavigate, useParams, useSearchParams } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { NotFoundPage } from '../../app/NotFoundPage';
import { AppLink } from '../../app/AppLink';
import { useToast } from '../../app/Toast';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton, Skel } from '../../components/Skeleton';
import { LocalError, useLocalQuery, writeLocal } from '../../client/local';
import { queryKeys } from '../../client/query';
import { refreshAll } from '../../client/refresh';
import { acceptedFile, MAX_ATTACHMENT_BYTES, runTutorTurn, uploadTutorAttachment, type AttachmentKind } from '../../client/tutor';
import { timeZone, tutorErrorMessage } from '../../components/study/format';
import { CreditsBadge, TutorComposer, type Budget, type ComposerAttachment, ContextRing } from './TutorComposer';
import { readPanelOpen, storePanelOpen, TutorConversations } from './TutorConversations';
import { Moon, TutorIcon } from './TutorIcons';
import { TutorSky } from './TutorSky';
import { Reply, ThreadItemView, UserBubble, type CardHandlers } from './TutorThread';
import {
  greetingPart,
  hourIn,
  isUuid,
  readConversationView,
  readTutorHome,
  toolLabel,
  type ConversationView,
  type TutorHome,
} from './tutorModel';

export const DELTA_FLUSH_MS = 50;
export const LATE_RELOAD_MS = 900;
const PIN_SLACK = 80;

export const OFFLINE_TEXT = 'Velmira answers online. Connect to the internet and try again — your study here works offline.';

const conversationKey = (id: string) => queryKeys.local('local/tutor/conversation', { id });

function useNarrow(): boolean {
  const query = '(max-width: 1100px)';
  const [narrow, setNarrow] = useState(() => typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(query).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const m = window.matchMedia(query);
    const on = () => setNarrow(m.matches);
    m.addEventListener?.('change', on);
    return () => m.removeEventListener?.('change', on);
  }, []);
  return narrow;
}

export interface AskForm {
  back: string;
  pane: ReactNode;
}

interface Echo {
  text: string;
  attachments: { kind: string; filename: string }[];
}

interface Props {
  home: TutorHome;
  conversationId: string | null;
  initialMode?: string;
  ask?: AskForm;
}

let attachmentSeq = 0;

export function TutorScreen({ home, conversationId, initialMode, ask }: Props) {
  const qc = useQueryClient();
  const toast = useToast();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const narrow = useNarrow();

  const [convId, setConvId] = useState<string | null>(conversationId);
  const convRef = useRef<string | null>(conversationId);
  const rawView = useLocalQuery<unknown>('local/tutor/conversation', { id: convId ?? '' }, { enabled: false }).data;
  const view: ConversationView | null = useMemo(() => (convId && rawView !== undefined ? readConversationView(rawView, convId) : null), [rawView, convId]);

  const [mode, setMode] = useState(() => initialMode ?? home.modes[0]?.key ?? 'general');
  const [balance, setBalance] = useState<number | null>(view?.balance ?? home.balance);
  useEffect(() => {
    if (view?.balance != null) setBalance(view.balance);
  }, [view?.balance]);
  useEffect(() => {
    if (home.balance != null) setBalance(home.balance);
  }, [home.balance]);
  const [usage, setUsage] = useState<{ used?: number; max?: number; full?: boolean }>({});

  const [streaming, setStreaming] = useState(false);
  const streamingRef = useRef(false);
  const [streamText, setStreamText] = useState('');
  const textRef = useRef('');
  const [tool, setTool] = useState<string | null>(null);
  const [progress, setProgress] = useState('');
  const [echo, setEcho] = useState<Echo | null>(null);
  const [attachments, setAttachments] = useState<ComposerAttachment[]>([]);
  const [skipped, setSkipped] = useState<Set<string>>(() => new Set());
  const [noQuestions, setNoQuestions] = useState(false);
  const [quizBusy, setQuizBusy] = useState(false);
  const [pinned, setPinned] = useState(true);
  const [panelOpen, setPanelOpen] = useState(readPanelOpen);
  const [overlayOpen, setOverlayOpen] = useState(false);
  const [opened] = useState(() => ({ now: new Date(), zone: timeZone() }));

  const abortRef = useRef<AbortController | null>(null);
  const seq = useRef(0);
  const live = useRef(true);
  const threadRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const examId = home.examId;

  const reload = useCallback(
    async (id: string): Promise<boolean> => {
      const r = await writeLocal<unknown>('/api/telv/tutor/thread', { id, exam: examId });
      if (!r.ok || !live.current || convRef.current !== id) return false;
      qc.setQueryData(conversationKey(id), r.data);
      return true;
    },
    [examId, qc],
  );

  const runTurn = async (extra: Record<string, unknown>, shownEcho: Echo | null) => {
    if (streamingRef.current) return;
    streamingRef.current = true;
    const turn = ++seq.current;
    const mine = () => live.current && seq.current === turn;
    setStreaming(true);
    setEcho(shownEcho);
    setStreamText('');
    textRef.current = '';
    setTool(null);
    setProgress('');
    setPinned(true);

    const ctrl = new AbortController();
    abortRef.current = ctrl;
    let created: string | null = null;
    let errorCode: string | null = null;
    let buffer = '';
    let timer: ReturnType<typeof setTimeout> | null = null;
    let toolShown = false;
    const flush = () => {
      if (timer) {
        clearTimeout(timer);
        timer = null;
      }
      if (buffer === '' || !mine()) return;
      textRef.current += buffer;
      buffer = '';
      setStreamText(textRef.current);
    };

    const body: Record<string, unknown> = { ...extra, exam: examId };
    if (convRef.current) body.conversationId = convRef.current;

    const end = await runTutorTurn(
      body,
      {
        conversation: (id) => {
          if (!mine() || convRef.current) return;
          convRef.current = id;
          created = id;
          setConvId(id);
          // The address follows at once; the route itself changes when the turn ends.
          window.history.replaceState(window.history.state, '', `/tutor/${id}`);
        },
        delta: (t) => {
          if (!mine()) return;
          if (toolShown) {
            toolShown = false;
            setTool(null);
            setProgress('');
          }
          buffer += t;
          if (!timer) timer = setTimeout(flush, DELTA_FLUSH_MS);
        },
        tool: (name, status) => {
          if (!mine()) return;
          toolShown = status === 'started';
          setTool(status === 'started' ? name : null);
        },
        progress: (message) => {
          if (!mine()) return;
          toolShown = message !== '';
          setProgress(message);
        },
        usage: (u) => {
          if (!mine()) return;
          if (u.balance !== undefined) setBalance(u.balance);
          setUsage((p) => ({ used: u.contextTokens ?? p.used, max: u.maxContextTokens ?? p.max, full: u.full ?? p.full }));
        },
        hop: () => {
          if (!mine()) return;
          flush();
          const id = convRef.current;
          const at = textRef.current.length;
          if (!id) return;
          void reload(id).then(() => {
            if (!mine()) return;
            // The stored part is now a message of the thread; what came after it streams on.
            textRef.current = textRef.current.slice(at);
            setStreamText(textRef.current);
            setEcho(null);
          });
        },
        error: (code) => {
          errorCode = code;
        },
      },
      ctrl.signal,
    );
    if (!mine()) return;
    flush();
    const err = errorCode ?? (end.ok ? null : end.error);
    if (err && err !== 'signed_out') toast.show(tutorErrorMessage(err), 'bad');

    const id = convRef.current;
    if (id) {
      await reload(id);
      if (ctrl.signal.aborted) {
        // The server may still be writing the stopped reply.
        setTimeout(() => {
          if (live.current && convRef.current === id) void reload(id);
        }, LATE_RELOAD_MS);
      }
    }
    if (!mine()) return;
    streamingRef.current = false;
    abortRef.current = null;
    setEcho(null);
    setStreamText('');
    textRef.current = '';
    setTool(null);
    setProgress('');
    setStreaming(false);
    setUsage({});
    void refreshAll(qc);
    if (created) navigate(`/tutor/${created}`, { replace: true });
    if (!document.activeElement || document.activeElement === document.body) inputRef.current?.focus();
  };

  const stop = () => abortRef.current?.abort();

  // Files: each one checked, then uploaded before the next is looked at.
  const pickFiles = async (kind: AttachmentKind, files: File[]) => {
    for (const file of files) {
      const accepted = acceptedFile(file.name, file.type);
      if (!accepted || accepted.kind !== kind) {
        toast.show(tutorErrorMessage('bad_file'), 'bad');
        continue;
      }
      if (file.size > MAX_ATTACHMENT_BYTES) {
        toast.show(tutorErrorMessage('file_too_large'), 'bad');
        continue;
      }
      const key = `${Date.now()}-${++attachmentSeq}-${Math.random().toString(36).slice(2)}`;
      setAttachments((a) => [...a, { key, kind, name: file.name, state: 'reading' }]);
      const r = await uploadTutorAttachment(kind, file.name, accepted.type, file);
      if (!live.current) return;
      if (r.ok) {
        setAttachments((a) => a.map((x) => (x.key === key ? { ...x, state: 'ready', id: r.id } : x)));
        if (r.balance !== undefined) setBalance(r.balance);
      } else {
        setAttachments((a) => a.filter((x) => x.key !== key));
        if (r.error !== 'signed_out') toast.show(tutorErrorMessage(r.error), 'bad');
      }
    }
  };

  const send = (text: string) => {
    const ready = attachments.filter((a) => a.state === 'ready');
    setAttachments([]);
    const body: Record<string, unknown> = { action: 'send', text, attachments: ready.map((a) => a.id) };
    if (!convRef.current) body.mode = mode;
    void runTurn(body, { text, attachments: ready.map((a) => ({ kind: a.kind, filename: a.name })) });
  };

  const startQuiz = async (toolCallId: string) => {
    if (!convRef.current) return;
    setQuizBusy(true);
    const r = await writeLocal<{ status?: unknown; quizId?: unknown }>('/api/telv/tutor/quiz', { conversationId: convRef.current, toolCallId, exam: examId });
    if (!live.current) return;
    setQuizBusy(false);
    if (!r.ok) {
      if (r.error !== 'signed_out') toast.show(tutorErrorMessage(r.error), 'bad');
      return;
    }
    const quizId = typeof r.data.quizId === 'string' && r.data.quizId !== '' ? r.data.quizId : null;
    if (r.data.status === 'ok' && quizId) {
      navigate(`/quiz/${encodeURIComponent(quizId)}`);
    } else if (r.data.status === 'finished' && quizId) {
      void runTurn({ action: 'quiz_result', toolCallId, quizId }, null);
    } else {
      setNoQuestions(true);
      void runTurn({ action: 'quiz_empty', toolCallId }, null);
    }
  };

  // Back from a tutor quiz: once per screen, the result goes to the waiting quiz call.
  const quizReturn = useRef(false);
  useEffect(() => {
    const quiz = params.get('quiz');
    const call = params.get('call');
    if (quizReturn.current || !convId || !view || !quiz || !call) return;
    quizReturn.current = true;
    navigate(`/tutor/${convId}`, { replace: true });
    if (view.pending && view.pending.name === 'run_quiz' && view.pending.toolCallId === call) {
      void runTurn({ action: 'quiz_result', toolCallId: call, quizId: quiz }, null);
    }
    // Runs once the conversation is on screen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view != null]);

  const toggleStar = async () => {
    if (!view || !convRef.current) return;
    const id = convRef.current;
    const r = await writeLocal('/api/telv/tutor/op', { op: 'star', id, starred: !view.conversation.starred });
    if (!r.ok) {
      if (r.error !== 'signed_out') toast.show(tutorErrorMessage(r.error), 'bad');
      return;
    }
    await reload(id);
    void refreshAll(qc);
  };

  const onPanelChanged = (id: string | null) => {
    if (id && id === convRef.current) void reload(id);
    void refreshAll(qc);
  };

  // Scrolling: pinned while the end is within 80 px; pinned, every change brings the end into view.
  const onScroll = () => {
    const el = threadRef.current;
    if (!el) return;
    setPinned(el.scrollHeight - el.scrollTop - el.clientHeight <= PIN_SLACK);
  };
  useEffect(() => {
    if (!pinned) return;
    const f = requestAnimationFrame(() => endRef.current?.scrollIntoView({ block: 'end' }));
    return () => cancelAnimationFrame(f);
  }, [pinned, rawView, streamText, echo, streaming, tool, progress]);
  // Pictures and drawn diagrams grow the thread after it was brought to its end: a pinned thread
  // follows them, or a conversation would open short of its last reply.
  const pinnedRef = useRef(pinned);
  pinnedRef.current = pinned;
  useEffect(() => {
    const inner = threadRef.current?.firstElementChild;
    if (!inner || typeof ResizeObserver === 'undefined') return;
    const grown = new ResizeObserver(() => {
      if (pinnedRef.current) endRef.current?.scrollIntoView({ block: 'end' });
    });
    grown.observe(inner);
    return () => grown.disconnect();
  }, []);

  const conversation = view?.conversation ?? null;
  const used = usage.used ?? conversation?.contextTokens ?? 0;
  const max = usage.max ?? conversation?.maxContextTokens ?? 0;
  const full = usage.full ?? conversation?.isContextFull ?? false;
  const budget: Budget | undefined = convId && conversation ? { used, max, full, help: ask != null } : undefined;
  const broke = balance != null && balance <= 0;
  const pending = view?.pending ?? null;
  const cardWaiting = pending != null && !skipped.has(pending.toolCallId);
  const isNew = convId == null;
  const modeInfo = home.modes.find((m) => m.key === (conversation?.modeKey || mode));

  const handlers: CardHandlers = {
    busy: streaming || quizBusy,
    noQuestions,
    onAnswer: (toolCallId, selected, freeText) => void runTurn({ action: 'answer', toolCallId, selected, freeText }, null),
    onTopic: (toolCallId, topicId) => void runTurn({ action: 'answer', toolCallId, topicId }, null),
    onStartQuiz: (toolCallId) => void startQuiz(toolCallId),
    onSkip: (toolCallId) => setSkipped((s) => new Set(s).add(toolCallId)),
    ring: budget ? <ContextRing budget={budget} /> : undefined,
  };

  const showGreeting = isNew && !echo && !streaming;
  const thinking = streaming && (streamText === '' || tool != null || progress !== '');
  const status = progress || (tool ? toolLabel(tool) : '');

  let below: ReactNode;
  if (full && convId) {
    below = ask ? (
      <p className="notice tutor-notice">
        This chat is full. <AppLink href="/tutor">Open the Tutor</AppLink> to keep going in a new chat.
      </p>
    ) : (
      <p className="notice tutor-notice">
        This chat is full. <AppLink href="/tutor">Start a new chat</AppLink> to keep going.
      </p>
    );
  } else if (broke && !streaming) {
    below = (
      <p className="notice tutor-notice">
        You’ve used up your AI credits for now — <AppLink href="/credits">see your credits</AppLink>.
      </p>
    );
  } else if (cardWaiting && !streaming) {
    below = null;
  } else {
    below = (
      <TutorComposer
        disabled={false}
        streaming={streaming}
        attachments={attachments}
        placeholder={isNew ? 'Ask Velmira anything' : 'Reply to Velmira'}
        onSend={send}
        onStop={stop}
        onPickFiles={(kind, files) => void pickFiles(kind, files)}
        onRemove={(key) => setAttachments((a) => a.filter((x) => x.key !== key))}
        modes={isNew && home.modes.length > 0 ? { list: home.modes, current: mode, onChange: setMode } : undefined}
        budget={budget}
        inputRef={inputRef}
      />
    );
  }

  const thread = (
    <div className="tutor-thread" ref={threadRef} onScroll={onScroll}>
      <div className="thread-inner">
        {showGreeting ? (
          <div className="tutor-greeting">
            <TutorSky />
            <div className="greeting-text">
              <Moon size={44} className="moon-rise" />
              <h1 className="greeting-title">
                How can I help you study {greetingPart(hourIn(opened.now, opened.zone))}?
              </h1>
            </div>
          </div>
        ) : convId && !view && !streaming ? (
          <div className="conv-skel" aria-busy="true">
            <span className="sr-only" role="status">
              Opening the conversation…
            </span>
            <Skel w="42%" h={28} r={10} />
            <Skel w="88%" />
            <Skel w="76%" />
            <Skel w="64%" />
          </div>
        ) : (
          <div className="thread-items">
            {view?.items.map((item) => (
              <ThreadItemView
                key={item.id}
                item={item}
                interactive={pending != null && 'toolCallId' in item && item.toolCallId === pending.toolCallId && cardWaiting && !streaming}
                picker={view.picker}
                h={handlers}
              />
            ))}
            {echo ? <UserBubble text={echo.text} attachments={echo.attachments} /> : null}
            {streamText !== '' ? (
              <div className="msg msg-ai live">
                <div className="ai-text">
                  <Reply text={streamText} live />
                </div>
              </div>
            ) : null}
            {thinking ? (
              <div className="thinking" role="status">
                <Moon size={18} className="moon-pulse" />
                {status ? <span>{status}…</span> : <span className="sr-only">Velmira is thinking</span>}
              </div>
            ) : null}
            {!streaming && view?.failed ? (
              <div className="turn-failed">
                <span>Velmira couldn't finish that answer.</span>
                <button type="button" className="btn-ghost" disabled={broke || full} onClick={() => void runTurn({ action: 'retry' }, null)}>
                  Retry
                </button>
              </div>
            ) : null}
          </div>
        )}
        <div ref={endRef} />
      </div>
      {!pinned ? (
        <button
          type="button"
          className="jump-latest"
          onClick={() => {
            endRef.current?.scrollIntoView({ behavior: 'smooth', block: 'end' });
            setPinned(true);
          }}
        >
          Jump to latest
        </button>
      ) : null}
    </div>
  );

  if (ask) {
    return (
      <div className="tutor ask" data-skel-page="tutor">
        <header className="tutor-head ask-head">
          <AppLink href={ask.back} className="crumb">
            <TutorIcon name="back" size={16} />
            Back to question
          </AppLink>
          <span className="ask-brand">
            <Moon size={18} />
            Ask Velmira
          </span>
          <CreditsBadge balance={balance} />
        </header>
        <div className="ask-split">
          {ask.pane}
          <section className="tutor-chat" aria-label="Velmira">
            {thread}
            <div className="tutor-below">{below}</div>
          </section>
        </div>
      </div>
    );
  }

  const panel = (
    <TutorConversations
      conversations={home.conversations}
      modes={home.modes}
      currentId={convId}
      open={narrow ? true : panelOpen}
      overlay={narrow}
      onToggle={() => {
        if (narrow) {
          setOverlayOpen(false);
          return;
        }
        storePanelOpen(!panelOpen);
        setPanelOpen(!panelOpen);
      }}
      onOpen={() => {
        storePanelOpen(true);
        setPanelOpen(true);
      }}
      onChanged={onPanelChanged}
    />
  );

  return (
    <div className="tutor" data-skel-page="tutor">
      {!narrow ? panel : null}
      {narrow && overlayOpen ? (
        <div className="conv-overlay">
          <button type="button" className="dialog-scrim" aria-label="Close conversations" onClick={() => setOverlayOpen(false)} />
          {panel}
        </div>
      ) : null}
      <section className="tutor-chat" aria-label="Velmira">
        <header className="tutor-head">
          {narrow ? (
            <button type="button" className="btn-ghost conv-open" onClick={() => setOverlayOpen(true)}>
              <TutorIcon name="sidebar" size={18} />
              Conversations
            </button>
          ) : null}
          {conversation ? (
            <button
              type="button"
              className={conversation.starred ? 'icon-btn star-btn on' : 'icon-btn star-btn'}
              aria-label={conversation.starred ? 'Unstar conversation' : 'Star conversation'}
              aria-pressed={conversation.starred}
              onClick={() => void toggleStar()}
            >
              <TutorIcon name="star" size={18} fill={conversation.starred} />
            </button>
          ) : null}
          <div className="tutor-title">
            {isNew ? (
              <h1 className="tutor-name">Velmira</h1>
            ) : (
              <>
                <h1 className="tutor-name">{conversation?.title.trim() ? conversation.title : 'New conversation'}</h1>
                <span className="help">
                  {conversation?.handoutHelp ? 'Handout help' : conversation?.questionHelp ? 'Question help' : modeInfo?.label ?? 'General'}
                </span>
              </>
            )}
          </div>
          <CreditsBadge balance={balance} />
        </header>
        {thread}
        <div className="tutor-below">{below}</div>
      </section>
    </div>
  );
}

// The failure view of the tutor's reads.
export function TutorFailure({ error, retry }: { error: unknown; retry: () => void }) {
  if (error instanceof LocalError && error.status === 404) return <NotFoundPage notFound />;
  if (error instanceof LocalError && error.code === 'offline') return <LoadFailure retry={retry} message={OFFLINE_TEXT} />;
  return <LoadFailure retry={retry} />;
}

// Route "tutor": a new chat; `mode` picks the starting mode when it names one.
export function TutorRoute() {
  const [params] = useSearchParams();
  const q = useLocalQuery<unknown>('local/tutor');
  if (q.data === undefined) {
    if (q.isError) return <TutorFailure error={q.error} retry={() => void q.refetch()} />;
    return <PageSkeleton page="tutor" />;
  }
  const home = readTutorHome(q.data);
  const wanted = params.get('mode');
  const initialMode = wanted && home.modes.some((m) => m.key === wanted) ? wanted : undefined;
  return <TutorScreen home={home} conversationId={null} initialMode={initialMode} />;
}

// Route "tutor/:id": one conversation, the screen made afresh per id.
export function TutorConversationRoute() {
  const { id } = useParams();
  if (!isUuid(id)) return <NotFoundPage notFound />;
  return <ConversationLoader key={id} id={id} />;
}

function ConversationLoader({ id }: { id: string }) {
  const home = useLocalQuery<unknown>('local/tutor');
  const conv = useLocalQuery<unknown>('local/tutor/conversation', { id });
  if (home.data === undefined) {
    if (home.isError) return <TutorFailure error={home.error} retry={() => void home.refetch()} />;
    return <PageSkeleton page="tutor" />;
  }
  if (conv.data === undefined && conv.isError) return <TutorFailure error={conv.error} retry={() => void conv.refetch()} />;
  return <TutorScreen home={readTutorHome(home.data)} conversationId={id} />;
}
