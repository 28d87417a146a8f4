import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { createBrowserRouter, RouterProvider } from 'react-router';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/shell.css';
import './styles/components.css';
import './styles/study.css';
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
