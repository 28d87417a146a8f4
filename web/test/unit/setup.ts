import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

afterEach(() => {
  cleanup();
  delete (window as { __TELV_SHELL__?: boolean }).__TELV_SHELL__;
  delete (window as { __TELV__?: unknown }).__TELV__;
  localStorage.clear();
  sessionStorage.clear();
});
