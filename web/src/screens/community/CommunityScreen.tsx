// "/bayanihan": the community catalogue of the active exam. Browse by subject or search, see what
// the library holds and what the user published, open a listing beside the list, get or update it,
// report it, and unpublish one's own.
import { useId, useMemo, useState, type FormEvent, type ReactNode } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { AppLink } from '../../app/AppLink';
import { useToast } from '../../app/Toast';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { ListSkeleton, PageSkeleton } from '../../components/Skeleton';
import { DialogFrame } from '../../components/study/ReportDialog';
import { formatCount } from '../../components/study/format';
import { useLocalQuery, writeLocal } from '../../client/local';
import { refreshAll } from '../../client/refresh';
import { useStickyPane } from '../setup/SetupParts';
import { libraryErrorText } from '../library/libraryModel';
import { DialogButtons } from '../library/LibraryDialogs';
import {
  communityHref,
  countLine,
  getLabel,
  heldState,
  itemKind,
  LISTING_TYPES,
  libraryTarget,
  placeLine,
  readListing,
  readListings,
  readParams,
  readScreen,
  readShelves,
  REPORT_REASONS,
  shortDate,
  statusLine,
  typeFilterLabels,
  typeLabels,
  updateMessage,
  type CommunityParams,
  type Listing,
} from './communityModel';

type Body = Record<string, unknown>;

function useGet() {
  const toast = useToast();
  const qc = useQueryClient();
  const [busy, setBusy] = useState<string | null>(null);
  const get = async (listingId: string, update: boolean): Promise<Body | null> => {
    setBusy(listingId);
    try {
      const r = await writeLocal<Body>('/api/telv/bayanihan/get', { listingId, update });
      if (r.ok) return r.data !== null && typeof r.data === 'object' ? r.data : {};
      if (r.error !== 'signed_out') toast.show(libraryErrorText(r.error, r.reason), 'bad');
      return null;
    } finally {
      setBusy(null);
    }
  };
  return { busy, get, toast, qc };
}

interface CoverProps {
  listing: Listing;
  held: Record<string, number>;
  href: string;
  own?: boolean;
  rank?: number;
  caption: string;
  paneHref: string;
  onAdd?: (l: Listing) => void;
  adding?: boolean;
  extra?: ReactNode;
}

function Cover({ listing, held, href, own = false, rank, caption, paneHref, onAdd, adding, extra }: CoverProps) {
  const state = heldState(listing, held);
  const type = listing.type ? typeLabels[listing.type] : 'Listing';
  const count = countLine(listing);
  const status = statusLine(listing, own, state);
  const stacked = listing.type === 'flashcard' || listing.type === 'deck_pack';
  return (
    <li className={`cover-wrap${own ? ' own' : ''}`}>
      <article className={`cover${stacked ? ' stacked' : ''} type-${listing.type ?? 'other'}`}>
        <AppLink href={href} className="cover-link" aria-label={[type, listing.title, count, status].join(', ')}>
          {listing.type === 'mock_exam' ? <span className="cover-band">TIMED</span> : null}
          {listing.type === 'deck_pack' ? <span className="cover-band">DECK PACK</span> : null}
          {rank != null ? <span className="cover-rank">{rank}</span> : null}
          <span className="cover-title">{listing.title || 'Untitled'}</span>
          <span className="cover-count">{count}</span>
          <span className={`cover-status${state !== 'available' && !own ? ' held' : ''}`}>{status}</span>
          {caption ? <span className="cover-caption">{caption}</span> : null}
        </AppLink>
        {own ? null : state === 'update' ? (
          <AppLink href={paneHref} className="cover-corner update">
            Update available
          </AppLink>
        ) : state === 'owned' ? (
          <span className="cover-corner owned">
            <Icon name="check" size={14} />
            In your library
          </span>
        ) : (
          <button type="button" className="cover-corner add" disabled={adding} onClick={() => onAdd?.(listing)}>
            <Icon name="plus" size={14} />
            {adding ? 'Getting…' : 'Add to my library'}
          </button>
        )}
      </article>
      {extra}
    </li>
  );
}

function SearchForm({ q, type: initialType, onSearch }: { q: string; type: string; onSearch: (href: string) => void }) {
  const [text, setText] = useState(q);
  const [type, setType] = useState(initialType);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const t = (LISTING_TYPES as string[]).includes(type) ? (type as CommunityParams['type']) : '';
    onSearch(communityHref({ q: text.trim().slice(0, 80), type: t }));
  };
  return (
    <form className="catalog-search" role="search" onSubmit={submit}>
      <label className="lib-search">
        <Icon name="search" size={16} />
        <input type="search" className="lib-search-field" aria-label="Search Bayanihan" placeholder="Search titles" maxLength={80} value={text} onChange={(e) => setText(e.target.value)} />
      </label>
      <select className="text-field lib-select catalog-type" aria-label="Type" value={type} onChange={(e) => setType(e.target.value)}>
        <option value="">All types</option>
        {LISTING_TYPES.map((t) => (
          <option key={t} value={t}>
            {typeFilterLabels[t]}
          </option>
        ))}
      </select>
      <button type="submit" className="btn">
        Search
      </button>
    </form>
  );
}

function CatalogFailure({ code, retry }: { code: string; retry: () => void }) {
  return (
    <div className="catalog-note">
      <div className="kicker">OFFLINE</div>
      <p className="catalog-note-text">
        {code === 'offline' ? 'Bayanihan needs a connection. Connect to the internet, then try again.' : "The catalog isn't available right now. Try again in a moment."}
      </p>
      <button type="button" className="btn" onClick={retry}>
        Try again
      </button>
    </div>
  );
}

function Empty({ kicker, text, action }: { kicker: string; text: string; action: ReactNode }) {
  return (
    <div className="catalog-note">
      <div className="kicker">{kicker}</div>
      <p className="catalog-note-text">{text}</p>
      {action}
    </div>
  );
}

function ReportListingDialog({ onSubmit, onClose }: { onSubmit: (reason: string, comment: string) => Promise<boolean>; onClose: () => void }) {
  const [reason, setReason] = useState('low_quality');
  const [comment, setComment] = useState('');
  const [busy, setBusy] = useState(false);
  const name = useId();
  const send = async () => {
    setBusy(true);
    const ok = await onSubmit(reason, comment.trim());
    setBusy(false);
    if (ok) onClose();
  };
  return (
    <DialogFrame
      title="Report this listing"
      lede="Tell us what's wrong. Reports go to the TELV team."
      busy={busy}
      onClose={onClose}
      actions={<DialogButtons busy={busy} onClose={onClose} label="Send report" busyLabel="Sending…" onConfirm={() => void send()} />}
    >
      <div className="chips" role="radiogroup" aria-label="Reason">
        {REPORT_REASONS.map((r) => (
          <label key={r.key} className={reason === r.key ? 'chip on' : 'chip'}>
            <input type="radio" className="sr-only" name={name} checked={reason === r.key} onChange={() => setReason(r.key)} />
            {r.label}
          </label>
        ))}
      </div>
      <label className="lib-field-label" htmlFor={`${name}-details`}>
        Details (optional)
      </label>
      <textarea id={`${name}-details`} className="text-field report-details" maxLength={1000} value={comment} onChange={(e) => setComment(e.target.value)} />
    </DialogFrame>
  );
}

function ListingPane({ id, params, held }: { id: string; params: CommunityParams; held: Record<string, number> }) {
  const q = useLocalQuery<unknown>('local/bayanihan/listing', { id });
  const sticky = useStickyPane<HTMLElement>();
  const navigate = useNavigate();
  const { busy, get, toast, qc } = useGet();
  const [ask, setAsk] = useState(false);
  const [report, setReport] = useState(false);
  const closeHref = communityHref({ ...params, listing: null });
  const reply = q.data !== undefined && q.data !== null && typeof q.data === 'object' ? (q.data as Body) : null;
  const listing = reply && reply.ok === true ? readListing(reply.data) : null;

  const doGet = async (l: Listing, update: boolean) => {
    const data = await get(l.id, update);
    if (!data) return;
    if (data.status === 'update_available') {
      setAsk(true);
      return;
    }
    setAsk(false);
    if (data.status === 'added') toast.show('Added to your Library.');
    else if (data.status === 'updated') toast.show('Updated in your Library.');
    await refreshAll(qc);
    navigate(libraryTarget(data.kind ?? itemKind(l.type), data.id));
  };

  const sendReport = async (reason: string, comment: string) => {
    const body: Body = { listingId: id, reason };
    if (comment !== '') body.comment = comment;
    const r = await writeLocal<Body>('/api/telv/bayanihan/report', body);
    if (r.ok) {
      toast.show(r.data.status === 'already_reported' ? "You've already reported this one." : 'Report sent. Thank you.');
      return true;
    }
    if (r.status === 429) toast.show("You've sent a lot of reports today. Try again tomorrow.", 'bad');
    else if (r.error !== 'signed_out') toast.show(libraryErrorText(r.error, r.reason), 'bad');
    return false;
  };

  let body;
  if (q.isPending) {
    body = <ListSkeleton rows={6} label="Opening the listing" />;
  } else if (!listing) {
    const code = reply && typeof reply.code === 'string' ? reply.code : '';
    body = (
      <div className="pane-note">
        <p>{code === 'offline' ? "This listing shows when you're online." : "That listing isn't available anymore."}</p>
        <AppLink href={closeHref} className="btn-ghost">
          Close
        </AppLink>
      </div>
    );
  } else {
    const state = heldState(listing, held);
    const type = listing.type ? typeLabels[listing.type] : 'Listing';
    const heldVersion = held[listing.id];
    const kind = itemKind(listing.type);
    const pressGet = () => {
      if (state === 'update') setAsk(true);
      else void doGet(listing, false);
    };
    body = (
      <>
        <header className="pane-head">
          <div className="kicker">{type.toUpperCase()}</div>
          <h2 className="pane-title">{listing.title || 'Untitled'}</h2>
          {placeLine(listing) ? <div className="help">{placeLine(listing)}</div> : null}
          {state !== 'available' ? <span className="tag tag-shared">{state === 'update' ? 'UPDATE AVAILABLE' : 'IN YOUR LIBRARY'}</span> : null}
          <div className="pane-tools">
            <button type="button" className="tool" onClick={() => setReport(true)}>
              <Icon name="flag" size={16} />
              Report
            </button>
            <AppLink href={closeHref} className="tool">
              Close
            </AppLink>
          </div>
        </header>
        <div className="pane-figures">
          {kind === 'pack' ? (
            <div className="figure">
              <span className="figure-value">{formatCount(listing.deckCount)}</span>
              <span className="kicker">DECKS</span>
            </div>
          ) : null}
          <div className="figure">
            <span className="figure-value">{formatCount(listing.itemCount)}</span>
            <span className="kicker">{kind === 'test' ? 'QUESTIONS' : 'CARDS'}</span>
          </div>
          <div className="figure">
            <span className="figure-value">{formatCount(listing.downloadCount)}</span>
            <span className="kicker">DOWNLOADS</span>
          </div>
          <div className="figure">
            <span className="figure-value">v{listing.version}</span>
            <span className="kicker">{heldVersion != null ? `YOU HAVE V${heldVersion}` : 'VERSION'}</span>
          </div>
        </div>
        <button type="button" className="btn pane-get" disabled={busy != null} onClick={pressGet}>
          {busy ? 'Getting…' : getLabel(listing, held)}
        </button>
        {listing.description.trim() !== '' ? <p className="pane-description">{listing.description.trim()}</p> : null}
        <p className="help pane-credit">
          Shared by <b>{listing.author || 'a learner'}</b>
          {listing.createdAt > 0 ? ` · ${shortDate(listing.createdAt)}` : ''}. Check anything you're unsure of against your references.
        </p>
        {ask ? (
          <ConfirmDialog
            title="Update your copy?"
            message={updateMessage(listing)}
            confirmLabel="Update"
            busy={busy != null}
            onConfirm={() => void doGet(listing, true)}
            onClose={() => setAsk(false)}
          />
        ) : null}
        {report ? <ReportListingDialog onSubmit={sendReport} onClose={() => setReport(false)} /> : null}
      </>
    );
  }
  return (
    <aside className="listing-pane" aria-label="Listing" ref={sticky.ref} style={sticky.style}>
      {body}
    </aside>
  );
}

export function CommunityScreen() {
  const [search] = useSearchParams();
  const params = readParams(search);
  const navigate = useNavigate();
  const q = useLocalQuery<unknown>(
    'local/bayanihan',
    { tab: params.tab, q: params.q, subject: params.subject, type: params.type, cursor: params.cursor },
    { keepPrevious: true },
  );
  const data = useMemo(() => (q.data === undefined ? null : readScreen(q.data)), [q.data]);
  const { busy, get, toast, qc } = useGet();
  const [unpublishing, setUnpublishing] = useState<Listing | null>(null);
  const [unpublishBusy, setUnpublishBusy] = useState(false);

  if (!data) {
    if (q.isError) return <LoadFailure retry={() => void q.refetch()} />;
    return <PageSkeleton page="bayanihan" />;
  }

  if (!data.exam) {
    return (
      <div className="page bayanihan" data-skel-page="bayanihan">
        <h1 className="page-title">Bayanihan</h1>
        <p className="lede">Download a board exam first — Bayanihan shares decks and tests among learners of the same exam.</p>
        <div>
          <AppLink href="/exams" className="btn">
            Your exams
          </AppLink>
        </div>
      </div>
    );
  }

  const held = data.held;
  const paneHref = (l: Listing) => communityHref({ ...params, listing: l.id });
  const isSearch = params.tab === 'browse' && (params.q !== '' || params.subject !== '' || params.type !== '' || params.cursor !== '');

  const add = async (l: Listing) => {
    const r = await get(l.id, false);
    if (!r) return;
    toast.show(r.status === 'update_available' ? 'You have an older copy — open it to update.' : 'Added to your Library.');
    await refreshAll(qc);
  };

  const caption = (l: Listing, subjectFirst: boolean) => (subjectFirst && l.subjectName !== '' && l.subjectName !== 'General' ? l.subjectName : l.author);
  const cover = (l: Listing, opts: { rank?: number; own?: boolean; subjectFirst: boolean }) => (
    <Cover
      key={l.id}
      listing={l}
      held={held}
      href={paneHref(l)}
      paneHref={paneHref(l)}
      own={opts.own}
      rank={opts.rank}
      caption={opts.own ? caption(l, true) : caption(l, opts.subjectFirst)}
      onAdd={(x) => void add(x)}
      adding={busy === l.id}
      extra={
        opts.own ? (
          <button type="button" className="btn-ghost cover-unpublish" onClick={() => setUnpublishing(l)}>
            Unpublish
          </button>
        ) : undefined
      }
    />
  );

  let main;
  if (q.isPlaceholderData) {
    main = <ListSkeleton rows={6} label="Loading the catalog" />;
  } else if (!data.main || !data.main.ok) {
    main = <CatalogFailure code={data.main && !data.main.ok ? data.main.code : 'failed'} retry={() => void q.refetch()} />;
  } else {
    const d = data.main.data;
    if (params.tab === 'mine') {
      const mine = readListings(d.listings);
      main =
        mine.length === 0 ? (
          <Empty
            kicker="NOTHING PUBLISHED YET"
            text="Publish a deck or test from its menu in your Library, and it appears here with its download count."
            action={
              <AppLink href="/library" className="btn">
                Open your Library
              </AppLink>
            }
          />
        ) : (
          <ul className="covers">{mine.map((l) => cover({ ...l, author: 'You' }, { own: true, subjectFirst: true }))}</ul>
        );
    } else if (params.tab === 'library') {
      const items = readListings(d.items);
      main =
        items.length === 0 ? (
          <Empty
            kicker="NOTHING ADDED YET"
            text="Decks and tests you add from Browse are kept here, and updates show up on their covers."
            action={
              <AppLink href="/bayanihan" className="btn">
                Browse the catalog
              </AppLink>
            }
          />
        ) : (
          <ul className="covers">{items.map((l) => cover(l, { subjectFirst: true }))}</ul>
        );
    } else if (isSearch) {
      const items = readListings(d.items);
      const next = typeof d.next_cursor === 'string' && d.next_cursor !== '' ? d.next_cursor.slice(0, 120) : null;
      main =
        items.length === 0 ? (
          <Empty
            kicker="NO MATCHES"
            text="Nothing matches. Try a different word, type or subject."
            action={
              <AppLink href="/bayanihan" className="btn">
                Clear search
              </AppLink>
            }
          />
        ) : (
          <>
            <ul className="covers">{items.map((l) => cover(l, { subjectFirst: params.subject === '' }))}</ul>
            {next ? (
              <AppLink href={communityHref({ ...params, cursor: next, listing: null })} className="btn-ghost catalog-more">
                More
              </AppLink>
            ) : null}
          </>
        );
    } else {
      const top = readListings(d.top);
      const shelves = readShelves(d.shelves);
      const total = shelves.reduce((n, s) => n + s.total, 0);
      main =
        top.length === 0 && shelves.length === 0 ? (
          <Empty
            kicker="NOTHING HERE YET"
            text={`No one has shared a deck or test for ${data.exam.shortName} yet. Be the first — publish one from your Library.`}
            action={
              <AppLink href="/library" className="btn">
                Open your Library
              </AppLink>
            }
          />
        ) : (
          <>
            {top.length > 0 && total >= 5 ? (
              <section className="catalog-shelf">
                <h2 className="section-title">Most downloaded</h2>
                <ul className="covers">{top.map((l, i) => cover(l, { rank: i + 1, subjectFirst: false }))}</ul>
              </section>
            ) : null}
            {shelves.map((s) => (
              <section key={s.subject} className="catalog-shelf">
                <div className="catalog-shelf-head">
                  <h2 className="section-title">{s.subject}</h2>
                  <AppLink href={communityHref({ subject: s.subject })} className="link-btn">
                    See all {formatCount(s.total)}
                  </AppLink>
                </div>
                <ul className="covers">{s.items.map((l) => cover(l, { subjectFirst: false }))}</ul>
              </section>
            ))}
          </>
        );
    }
  }

  const tabs: { tab: CommunityParams['tab']; label: string }[] = [
    { tab: 'browse', label: 'Browse' },
    { tab: 'library', label: 'In my library' },
    { tab: 'mine', label: 'My published' },
  ];

  return (
    <div className="page bayanihan" data-skel-page="bayanihan">
      <AppLink href="/study" className="crumb">
        <Icon name="back" size={16} /> Study
      </AppLink>
      <header className="library-head">
        <div>
          <h1 className="page-title">Bayanihan</h1>
          <p className="lede">
            Decks and tests shared by {data.exam.shortName} learners.
          </p>
        </div>
        <AppLink href="/library" className="btn-ghost">
          <Icon name="study" size={16} /> Your Library
        </AppLink>
      </header>
      <nav className="shelf-tabs" aria-label="Bayanihan">
        {tabs.map((t) => (
          <AppLink key={t.tab} href={communityHref({ tab: t.tab })} className={params.tab === t.tab ? 'shelf-tab on' : 'shelf-tab'} aria-current={params.tab === t.tab ? 'page' : undefined}>
            {t.label}
          </AppLink>
        ))}
      </nav>
      {params.tab === 'browse' ? <SearchForm key={`${params.q}|${params.type}`} q={params.q} type={params.type} onSearch={(to) => navigate(to)} /> : null}
      {params.tab === 'browse' && params.subject !== '' ? (
        <div className="chips">
          <span className="chip on" aria-pressed="true" role="button" aria-disabled="true">
            {params.subject}
          </span>
          <AppLink href={communityHref({ ...params, subject: '', cursor: '', listing: null })} className="link-btn">
            Clear
          </AppLink>
        </div>
      ) : null}
      <div className={params.listing ? 'catalog-split with-pane' : 'catalog-split'}>
        <div className="catalog-main">{main}</div>
        {params.listing ? <ListingPane key={params.listing} id={params.listing} params={params} held={held} /> : null}
      </div>
      {unpublishing ? (
        <ConfirmDialog
          title="Unpublish?"
          message={`"${unpublishing.title}" leaves the Bayanihan catalog. Copies people already downloaded stay theirs.`}
          confirmLabel="Unpublish"
          danger
          busy={unpublishBusy}
          onConfirm={async () => {
            setUnpublishBusy(true);
            const r = await writeLocal('/api/telv/bayanihan/unpublish', { listingId: unpublishing.id });
            setUnpublishBusy(false);
            if (r.ok) {
              setUnpublishing(null);
              toast.show('Removed from Bayanihan.');
              await refreshAll(qc);
            } else if (r.error !== 'signed_out') {
              toast.show(libraryErrorText(r.error, r.reason), 'bad');
            }
          }}
          onClose={() => setUnpublishing(null)}
        />
      ) : null}
    </div>
  );
}
