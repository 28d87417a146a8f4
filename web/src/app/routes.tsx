// The client routes: three groups (full, bleed, bare), each behind the account gate.
import { Outlet, type RouteObject } from 'react-router';
import { AccountGate, type GateVariant } from './AccountGate';
import { NotFoundPage, RouteErrorPage } from './NotFoundPage';
import { SwitchExam } from './SwitchExam';
import { SignInReturn } from './SignInReturn';
import { PageFrame } from './PageFrame';
import { QuizPage } from '../screens/quiz/QuizPage';
import { PracticeChapters, PracticeTopics } from '../screens/setup/PracticeScreens';
import { RandomMockSetup } from '../screens/setup/RandomMockSetup';
import { MistakesSetup } from '../screens/setup/MistakesSetup';
import { StudyHub } from '../screens/study/StudyHub';
import { HomeScreen } from '../screens/home/HomeScreen';
import { SetupWizard } from '../screens/home/SetupWizard';
import { ExamsScreen } from '../screens/exams/ExamsScreen';
import { SettingsScreen } from '../screens/settings/SettingsScreen';
import { CreditsScreen } from '../screens/tutor/CreditsScreen';
import { TutorConversationRoute, TutorRoute } from '../screens/tutor/TutorScreen';
import { AskScreen } from '../screens/tutor/AskScreen';
import { DuelScreen } from '../screens/duel/DuelScreen';
import { DuelLadder } from '../screens/duel/DuelLadder';
import { LibraryScreen } from '../screens/library/LibraryScreen';
import { TestPage } from '../screens/testplayer/TestPage';
import { FlashcardReviewPage } from '../screens/flashcards/FlashcardReview';
import { FlashcardCramPage } from '../screens/flashcards/FlashcardCram';
import { CommunityScreen } from '../screens/community/CommunityScreen';
import { AnalyticsScreen } from '../screens/analytics/AnalyticsScreen';
import { HandoutReaderRoute } from '../screens/handouts/HandoutReader';
import { HandoutBook, HandoutNotes, HandoutShelf } from '../screens/handouts/HandoutShelf';
import { ReviewRedirect, SavedQuestions, SessionHistory, SessionReplay } from '../screens/review/ReviewScreens';

function Group({ variant }: { variant: GateVariant }) {
  return (
    <AccountGate variant={variant}>
      <Outlet />
    </AccountGate>
  );
}

export const routes: RouteObject[] = [
  {
    element: <Group variant="full" />,
    errorElement: <RouteErrorPage />,
    children: [
      { index: true, element: <HomeScreen /> },
      { path: 'analytics', element: <AnalyticsScreen /> },
      { path: 'exams', element: <ExamsScreen /> },
      { path: 'study', element: <StudyHub /> },
      { path: 'study/exam/:id', element: <SwitchExam /> },
      { path: 'study/practice', element: <PracticeChapters /> },
      { path: 'study/practice/:subjectId', element: <PracticeTopics /> },
      { path: 'study/random', element: <RandomMockSetup /> },
      { path: 'study/mock', element: <RandomMockSetup /> },
      { path: 'review', element: <ReviewRedirect /> },
      { path: 'review/history', element: <SessionHistory /> },
      { path: 'review/bookmarks', element: <SavedQuestions key="bookmarks" kind="bookmarks" /> },
      { path: 'review/mistakes', element: <SavedQuestions key="mistakes" kind="mistakes" /> },
      { path: 'review/mistakes/setup', element: <MistakesSetup /> },
      { path: 'library', element: <LibraryScreen /> },
      { path: 'handouts', element: <HandoutShelf /> },
      { path: 'handouts/notes', element: <HandoutNotes /> },
      { path: 'handouts/book/:subjectId', element: <HandoutBook /> },
      { path: 'handouts/:handoutId', element: <HandoutReaderRoute /> },
      { path: 'settings', element: <SettingsScreen /> },
      { path: 'credits', element: <CreditsScreen /> },
      { path: 'bayanihan', element: <CommunityScreen /> },
      { path: 'study/duel', element: <DuelScreen /> },
      { path: 'study/duel/ladder', element: <DuelLadder /> },
      { path: 'sign-in', element: <SignInReturn /> },
      { path: '*', element: <NotFoundPage notFound /> },
    ],
  },
  {
    element: <Group variant="bleed" />,
    errorElement: <RouteErrorPage />,
    children: [
      { path: 'tutor', element: <TutorRoute /> },
      { path: 'tutor/:id', element: <TutorConversationRoute /> },
    ],
  },
  {
    element: <Group variant="bare" />,
    errorElement: <RouteErrorPage />,
    children: [
      { path: 'quiz/:id', element: <QuizPage /> },
      { path: 'quiz/session/:id', element: <SessionReplay /> },
      { path: 'setup', element: <SetupWizard /> },
      { path: 'test/:id', element: <TestPage /> },
      { path: 'flashcards/review', element: <FlashcardReviewPage /> },
      { path: 'flashcards/cram', element: <FlashcardCramPage /> },
      { path: 'ask/:id', element: <AskScreen /> },
    ],
  },
];

// The page's router: the groups inside the frame that every screen shares.
export const appRoutes: RouteObject[] = [{ element: <PageFrame />, children: routes }];
