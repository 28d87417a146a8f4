// The local time for screens that greet or count down: null on the first render (the time is not
// known yet), then refreshed every `everyMs`.
import { useEffect, useState } from 'react';

export function useNow(everyMs: number): Date | null {
  const [now, setNow] = useState<Date | null>(null);
  useEffect(() => {
    setNow(new Date());
    const t = setInterval(() => setNow(new Date()), everyMs);
    return () => clearInterval(t);
  }, [everyMs]);
  return now;
}
