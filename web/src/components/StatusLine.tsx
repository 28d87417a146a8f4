// A wait that cannot be measured: a spinner and a sentence.
export function StatusLine({ text }: { text: string }) {
  return (
    <div className="status-line" role="status">
      <span className="spinner" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}
