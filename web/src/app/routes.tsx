// The client routes: three groups (full, bleed, bare), each behind the account gate. Every screen
// is a script of its own, loaded when its route is first opened; the screen's skeleton stands in
// meanwhile. Screens that show rich text load the Markdown renderer beside their own script.
import { lazy, Suspense, type ComponentType } from 'react';
import { Outlet, type RouteObject } from 'react-router';
import { AccountGate, type GateVariant } from './AccountGate';
import { NotFoundPage, RouteErrorPage } from './NotFoundPage';
import { SignInReturn } from './SignInReturn';
import { PageFrame } from './PageFrame';
import { ScreenLoading } from './screenFallback';
import { loadRichText } from '../components/RichText';
import { registerScreenPreload } from './screenPreload';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Screen = ComponentType<any>;

type LazyScreen = Screen & { preload: () => Promise<Screen> };

function screen(page: string, load: () => Promise<Screen>, rich = false): LazyScreen {
  let fetching: Promise<Screen> | null = null;
  // One fetch serves both the idle preload and the first render; a failed one is tried again.
  const fetchScreen = () =>
    (fetching ??= load().catch((e: unknown) => {
      fetching = null;
      throw e;
    }));
  const Lazy = lazy(async () => {
    const [component] = await Promise.all([fetchScreen(), rich ? loadRichText() : null]);
    return { default: component };
  });
  function LazyScreen(props: object) {
    return (
      <Suspense fallback={<ScreenLoading page={page} />}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  LazyScreen.preload = fetchScreen;
  return LazyScreen;
}

const RICH = true;
const SwitchExam = screen('switch-exam', () => import('./SwitchExam').then((m) => m.SwitchExam));
const QuizPage = screen('quiz', () => import('../screens/quiz/QuizPage').then((m) => m.QuizPage), RICH);
const PracticeChapters = screen('practice-subjects', () => import('../screens/setup/PracticeScreens').then((m) => m.PracticeChapters));
const PracticeTopics = screen('practice', () => import('../screens/setup/PracticeScreens').then((m) => m.PracticeTopics));
const RandomMockSetup = screen('random', () => import('../screens/setup/RandomMockSetup').then((m) => m.RandomMockSetup));
const MistakesSetup = screen('mistakes-setup', () => import('../screens/setup/MistakesSetup').then((m) => m.MistakesSetup));
const StudyHub = screen('study', () => import('../screens/study/StudyHub').then((m) => m.StudyHub));
const HomeScreen = screen('home', () => import('../screens/home/HomeScreen').then((m) => m.HomeScreen));
const SetupWizard = screen('setup', () => import('../screens/home/SetupWizard').then((m) => m.SetupWizard));
const ExamsScreen = screen('exams', () => import('../screens/exams/ExamsScreen').then((m) => m.ExamsScreen));
const SettingsScreen = screen('settings', () => import('../screens/settings/SettingsScreen').then((m) => m.SettingsScreen));
const CreditsScreen = screen('credits', () => import('../screens/tutor/CreditsScreen').then((m) => m.CreditsScreen));
const TutorRoute = screen('tutor', () => import('../screens/tutor/TutorScreen').then((m) => m.TutorRoute), RICH);
const TutorConversationRoute = screen('tutor', () => import('../screens/tutor/TutorScreen').then((m) => m.TutorConversationRoute), RICH);
const AskScreen = screen('ask', () => import('../screens/tutor/AskScreen').then((m) => m.AskScreen), RICH);
const DuelScreen = screen('duel', () => import('../screens/duel/DuelScreen').then((m) => m.DuelScreen), RICH);
const DuelLadder = screen('ladder', () => import('../screens/duel/DuelLadder').then((m) => m.DuelLadder));
const LibraryScreen = screen('library', () => import('../screens/library/LibraryScreen').then((m) => m.LibraryScreen), RICH);
const TestPage = screen('test', () => import('../screens/testplayer/TestPage').then((m) => m.TestPage), RICH);
const FlashcardReviewPage = screen('flashcards', () => import('../screens/flashcards/FlashcardReview').then((m) => m.FlashcardReviewPage), RICH);
const FlashcardCramPage = screen('flashcards', () => import('../screens/flashcards/FlashcardCram').then((m) => m.FlashcardCramPage), RICH);
const CommunityScreen = screen('bayanihan', () => import('../screens/community/CommunityScreen').then((m) => m.CommunityScreen));
const AnalyticsScreen = screen('analytics', () => import('../screens/analytics/AnalyticsScreen').then((m) => m.AnalyticsScreen));
const HandoutReaderRoute = screen('handout', () => import('../screens/handouts/HandoutReader').then((m) => m.HandoutReaderRoute));
const HandoutShelf = screen('handouts', () => import('../screens/handouts/HandoutShelf').then((m) => m.HandoutShelf));
const HandoutNotes = screen('handout-notes', () => import('../screens/handouts/HandoutShelf').then((m) => m.HandoutNotes));
const HandoutBook = screen('handout-book', () => import('../screens/handouts/HandoutShelf').then((m) => m.HandoutBook));
const ReviewRedirect = screen('history', () => import('../screens/review/ReviewScreens').then((m) => m.ReviewRedirect));
const SessionHistory = screen('history', () => import('../screens/review/ReviewScreens').then((m) => m.SessionHistory), RICH);
const SessionReplay = screen('session', () => import('../screens/review/ReviewScreens').then((m) => m.SessionReplay), RICH);
const SavedQuestions = screen('mistakes', () => import('../screens/review/ReviewScreens').then((m) => m.SavedQuestions), RICH);

// The side bar's screens and History, in the order a user reaches them, fetched once the window is
// idle; then the rich-text renderer, which History, the tutor and the library wait for.
for (const s of [HomeScreen, StudyHub, SessionHistory, AnalyticsScreen, TutorRoute, LibraryScreen, HandoutShelf, SettingsScreen]) {
  registerScreenPreload(s.preload);
}
registerScreenPreload(loadRichText);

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
