// "/quiz/:id": the attempt of any mode, answered in the runner and, once finished, scored.
import { useParams } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { LocalError, useLocalQuery } from '../../client/local';
import { dropQuizDependents, queryKeys } from '../../client/query';
import { PageSkeleton } from '../../components/Skeleton';
import { LoadFailure } from '../../components/LoadFailure';
import { NotFoundPage } from '../../app/NotFoundPage';
import { AppLink } from '../../app/AppLink';
import { Icon } from '../../components/Icon';
import { MovedDialog, QuizRunner } from './QuizRunner';
import { QuizResults } from './QuizResults';
import { readQuizView } from './quizModel';

export function QuizPage() {
  const { id = '' } = useParams();
  const qc = useQueryClient();
  // The attempt changes with every answer sent from here: a reply kept after leaving would reopen
  // the quiz where it was first read, not where the user left it.
  const q = useLocalQuery<unknown>('local/quiz', { id }, { dropWhenHidden: true });
  if (q.isPending) return <PageSkeleton page="quiz" />;
  if (q.isError) {
    const e = q.error;
    if (e instanceof LocalError && e.status === 404) {
      // Shown without the side bar: the quiz's own close control and a step back lead out.
      return (
        <div className="quiz-page quiz-missing">
          <header className="quiz-head">
            <AppLink href="/study" className="icon-btn quiz-close" aria-label="Back to Study">
              <Icon name="close" />
            </AppLink>
          </header>
          <NotFoundPage notFound back />
        </div>
      );
    }
    if (e instanceof LocalError && e.code === 'moved') {
      return (
        <div className="quiz-page">
          <MovedDialog back="/study" />
        </div>
      );
    }
    return <LoadFailure retry={() => void q.refetch()} />;
  }
  const view = readQuizView(q.data);
  const finished = (reply: unknown) => {
    // The finished view is what "local/quiz" now answers; the other screens read afresh when shown.
    qc.setQueryData(queryKeys.local('local/quiz', { id }), reply);
    dropQuizDependents(qc);
  };
  if (view.status === 'finished' && view.result) return <QuizResults key={view.id} view={view} />;
  return <QuizRunner key={view.id} view={view} onFinished={finished} />;
}

