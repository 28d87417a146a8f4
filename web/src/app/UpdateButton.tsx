// The install button of the "update required" screen (and of the update offer).
import { inShell } from '../client/shell';
import { useUpdateInstall } from '../client/update';

export function UpdateButton({ label }: { label: string }) {
  const { busy, label: progress, error, start } = useUpdateInstall();
  return (
    <div className="update-button">
      <button type="button" className="btn" disabled={busy || !inShell()} onClick={() => void start()}>
        {busy && progress ? progress : label}
      </button>
      {error ? (
        <p className="update-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
