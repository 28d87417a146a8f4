import { createRoot } from 'react-dom/client';
import { createBrowserRouter, RouterProvider } from 'react-router';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/shell.css';
import './styles/components.css';
// The page's own sheet holds what the account gate paints; the sheets of the signed-in screens
// come with the signed-in gate's script (styles/signed-in.css), appended after this one in the same
// order as before, so that the cascade is the one every screen was drawn with.
import { inShell } from './client/shell';
import { accountStore, startAccountStatus } from './client/account';
import { followSignedOut, renderOverFirstScreen } from './app/firstScreen';
import { applyPreviewSwitches } from './client/preview';
import { registerRouter } from './client/routerRef';
import { appRoutes } from './app/routes';

if (!inShell()) applyPreviewSwitches();
startAccountStatus();
followSignedOut(accountStore);

const router = createBrowserRouter(appRoutes);
registerRouter(router);

// The query cache's provider sits inside the gate of a ready account (no signed-out screen reads
// through it), and the skeleton recorder starts with the first signed-in screen.
const root = createRoot(document.getElementById('root')!);
renderOverFirstScreen(accountStore, () => root.render(<RouterProvider router={router} />));
