import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { createBrowserRouter, RouterProvider } from 'react-router';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/shell.css';
import './styles/components.css';
import './styles/study.css';
// Every screen's style sheet is part of the page's one sheet, in this order, as before the screens
// became scripts of their own: components share rules across screens (the library's menus, the
// notices), and the cascade must not depend on which screen was opened first. Only KaTeX's sheet
// comes with the Markdown renderer.
import './styles/notices.css';
import './styles/settings.css';
import './styles/tutor.css';
import './styles/duel.css';
import './styles/library.css';
import './styles/flashcards.css';
import './styles/community.css';
import './styles/analytics.css';
import './styles/handouts.css';
import './styles/review.css';
import { queryClient } from './client/query';
import { inShell } from './client/shell';
import { applyPreviewSwitches } from './client/preview';
import { registerRouter } from './client/refresh';
import { startSkeletonRecorder } from './components/skeletonLayout';
import { appRoutes } from './app/routes';

if (!inShell()) applyPreviewSwitches();

const router = createBrowserRouter(appRoutes);
registerRouter(router);
startSkeletonRecorder();

createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={queryClient}>
    <RouterProvider router={router} />
  </QueryClientProvider>,
);
