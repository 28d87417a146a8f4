import { createRoot } from 'react-dom/client';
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
import { inShell } from './client/shell';
import { applyPreviewSwitches } from './client/preview';
import { registerRouter } from './client/routerRef';
import { appRoutes } from './app/routes';

if (!inShell()) applyPreviewSwitches();

const router = createBrowserRouter(appRoutes);
registerRouter(router);

// The query cache's provider sits inside the gate of a ready account (no signed-out screen reads
// through it), and the skeleton recorder starts with the first signed-in screen.
createRoot(document.getElementById('root')!).render(<RouterProvider router={router} />);
