// The parts of the page that only a signed-in user sees, loaded together once the account is ready.
export { AppLayout } from './AppLayout';
export { UpdateOffer } from './UpdateOffer';
export { Announcements } from './Announcements';
export { FirstRunScreen } from '../screens/firstrun/FirstRunScreen';
