// "/study/exam/:id": makes the exam active, then lands on the study hub whatever the result, without
// leaving the switch address in the history.
import { useEffect } from 'react';
import { useNavigate, useParams } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { writeLocal } from '../client/local';
import { queryKeys } from '../client/query';
import { PageSkeleton } from '../components/Skeleton';

export function SwitchExam() {
  const { id = '' } = useParams();
  const qc = useQueryClient();
  const navigate = useNavigate();
  useEffect(() => {
    let live = true;
    // A failure changes nothing here: the hub shows whichever exam the native side chose.
    void writeLocal('local/active-exam', { exam: id }).then(() => {
      if (!live) return;
      void qc.invalidateQueries({ queryKey: queryKeys.localGroup });
      navigate('/study', { replace: true });
    });
    return () => {
      live = false;
    };
  }, [id, qc, navigate]);
  return <PageSkeleton page="switch-exam" />;
}
