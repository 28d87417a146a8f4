// "/ask/:id": a tutor conversation about one question, with the question beside the chat.
import { useState } from 'react';
import { Navigate, useParams, useSearchParams } from 'react-router';
import { NotFoundPage } from '../../app/NotFoundPage';
import { PageSkeleton } from '../../components/Skeleton';
import { RichText } from '../../components/RichText';
import { Icon } from '../../components/Icon';
import { ImageStrip, OptionRow, PicksHint, QuestionStem } from '../../components/study/StudyDisplay';
import { arr, obj, str } from '../../components/study/format';
import { useLocalQuery } from '../../client/local';
import { safeInAppPath } from '../../client/paths';
import { isUuid, readConversationView, readTutorHome } from './tutorModel';
import { TutorFailure, TutorScreen } from './TutorScreen';

export interface AskQuestion {
  where: string;
  stem: string;
  stemImages: string[];
  type: string;
  selectCount: number | null;
  labelStyle: string;
  options: { id: string; text: string; images: string[]; isCorrect: boolean }[];
  picks: string[];
  explanation: string;
  explanationImages: string[];
}

const strings = (v: unknown): string[] => arr(v).filter((x): x is string => typeof x === 'string');

export function readAskQuestion(v: unknown): AskQuestion | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const q = v as Record<string, unknown>;
  const options = arr(q.options)
    .map((o) => obj(o))
    .filter((o) => typeof o.id === 'string' && o.id !== '')
    .map((o) => ({ id: o.id as string, text: str(o.text), images: strings(o.images), isCorrect: o.isCorrect === true }));
  const sc = q.selectCount;
  return {
    where: str(q.where),
    stem: str(q.stem),
    stemImages: strings(q.stemImages),
    type: q.type === 'select_n' || q.type === 'sata' ? q.type : 'single',
    selectCount: typeof sc === 'number' && Number.isFinite(sc) ? sc : null,
    labelStyle: str(q.labelStyle, 'letter'),
    options,
    picks: strings(q.picks),
    explanation: str(q.explanation),
    explanationImages: strings(q.explanationImages),
  };
}

function QuestionPane({ question }: { question: AskQuestion | null }) {
  const [open, setOpen] = useState(true);
  const multi = question ? question.type !== 'single' : false;
  return (
    <aside className={open ? 'ask-pane open' : 'ask-pane'} aria-label="The question">
      <button type="button" className="ask-pane-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        The question
        <Icon name="chevron" size={16} className={open ? 'chev open' : 'chev'} />
      </button>
      <div className="ask-pane-body">
        {!question ? (
          <p className="help ask-missing">This question can’t be shown right now. Velmira still has it, so you can keep asking.</p>
        ) : (
          <>
            {question.where ? <div className="kicker">{question.where}</div> : null}
            <QuestionStem stem={question.stem} images={question.stemImages} />
            {multi ? (
              <PicksHint type={question.type} selectCount={question.selectCount} keys={question.options.filter((o) => o.isCorrect).length} picks={0} />
            ) : null}
            <div className="opts">
              {question.options.map((o, i) => {
                const picked = question.picks.includes(o.id);
                const state = o.isCorrect ? 'correct' : picked ? 'wrong' : 'dim';
                return <OptionRow key={o.id} index={i} labelStyle={question.labelStyle} text={o.text} images={o.images} state={state} multi={multi} disabled />;
              })}
            </div>
            {question.explanation.trim() !== '' || question.explanationImages.length > 0 ? (
              <section className="ask-explanation">
                <h2 className="kicker">Explanation</h2>
                <RichText text={question.explanation} className="explanation" />
                <ImageStrip urls={question.explanationImages} label="Explanation" />
              </section>
            ) : null}
          </>
        )}
      </div>
    </aside>
  );
}

export function AskScreen() {
  const { id } = useParams();
  if (!isUuid(id)) return <NotFoundPage notFound />;
  return <AskLoader key={id} id={id} />;
}

function AskLoader({ id }: { id: string }) {
  const [params] = useSearchParams();
  const from = params.get('from') ?? '';
  const src = params.get('src') ?? '';
  const i = params.get('i') ?? '0';
  const home = useLocalQuery<unknown>('local/tutor');
  const conv = useLocalQuery<unknown>('local/tutor/conversation', { id });
  const question = useLocalQuery<{ back?: unknown; question?: unknown }>('local/ask/question', { from, src, i });

  const loading = home.data === undefined || conv.data === undefined || (question.data === undefined && question.isPending);
  if (loading) {
    const failed = (home.data === undefined && home.isError) || (conv.data === undefined && conv.isError);
    if (failed && !home.isFetching && !conv.isFetching) {
      const error = home.data === undefined && home.isError ? home.error : conv.error;
      return (
        <TutorFailure
          error={error}
          retry={() => {
            void home.refetch();
            void conv.refetch();
          }}
        />
      );
    }
    return <PageSkeleton page="tutor" />;
  }
  const view = readConversationView(conv.data, id);
  if (!view.conversation.questionHelp || (question.data === undefined && question.isError)) {
    return <Navigate to={`/tutor/${id}`} replace />;
  }
  const q = obj(question.data);
  const back = safeInAppPath(q.back, '/study');
  return <TutorScreen home={readTutorHome(home.data)} conversationId={id} ask={{ back, pane: <QuestionPane question={readAskQuestion(q.question)} /> }} />;
}
