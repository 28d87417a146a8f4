// The account status as the native side reports it.

export interface User {
  id: string;
  email: string;
  name: string;
  provider: string;
}

export interface AccessState {
  state: string;
  reason?: string;
  min_version?: string;
  code?: string;
}

export interface AccountStatus {
  user: User | null;
  access: AccessState;
}

// The word for a signed-in account whose session is valid.
export const READY_STATE = 'ready';

export function accountReady(status: AccountStatus | undefined | null): boolean {
  if (!status) return false;
  return status.access.state === READY_STATE || (status.access.state === 'offline' && status.user != null);
}
