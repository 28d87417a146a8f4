// "/sign-in": the address a "signed_out" change loads. The gate shows the sign-in screen while signed
// out; once the account is ready this sends the user back to the carried page when it is a safe
// in-app path, else Home.
import { Navigate, useSearchParams } from 'react-router';
import { signInReturnPath } from '../client/paths';

export function SignInReturn() {
  const [params] = useSearchParams();
  return <Navigate to={signInReturnPath(params.get('next'))} replace />;
}
