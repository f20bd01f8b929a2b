import { Fragment } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../lib/api.js';
import { download, eventLabel } from '../lib/format.js';
import { formatDateTime, formatDuration } from '../lib/time.js';
import { Card, ErrorBox, ScrollBox } from '../components/common.jsx';

function when(text) {
  return text ? formatDateTime(new Date(text)) : '–';
}

function Details({ bucket }) {
  const [state, setState] = useState({});
  useEffect(() => {
    Promise.all([api.eventCount(bucket.id), api.events(bucket.id, { limit: 20 })])
      .then(([count, events]) => setState({ count, events }), (error) => setState({ error }));
  }, [bucket.id]);
  return (
    <div class="bucket-details">
      <ErrorBox error={state.error} />
      <dl class="kv">
        <dt>Events</dt><dd data-testid="bucket-count">{state.count ?? '…'}</dd>
        <dt>Created</dt><dd>{when(bucket.created)}</dd>
        <dt>First event</dt><dd>{when(bucket.metadata?.start)}</dd>
        <dt>Last event</dt><dd>{when(bucket.metadata?.end)}</dd>
        {Object.keys(bucket.data ?? {}).length > 0 && (<><dt>Data</dt><dd><code>{JSON.stringify(bucket.data)}</code></dd></>)}
      </dl>
      {state.events && state.events.length > 0 && (
        <ScrollBox class="table-scroll" label={`Latest events of ${bucket.id}`}>
        <table class="plain">
          <caption>Latest events</caption>
          <thead><tr><th scope="col">Start</th><th scope="col">Duration</th><th scope="col">Data</th></tr></thead>
          <tbody>
            {state.events.map((e) => (
              <tr key={e.id}>
                <td class="nowrap">{when(e.timestamp)}</td>
                <td class="num">{formatDuration(e.duration)}</td>
                <td class="data-cell" title={JSON.stringify(e.data)}>{eventLabel(e)} <span class="muted">{JSON.stringify(e.data)}</span></td>
              </tr>
            ))}
          </tbody>
        </table>
        </ScrollBox>
      )}
    </div>
  );
}

export function Buckets({ buckets, reloadBuckets }) {
  const list = Object.values(buckets).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const [open, setOpen] = useState(null);
  const [error, setError] = useState(null);
  const [status, setStatus] = useState('');
  const [confirming, setConfirming] = useState(null);
  // Where the focus goes once the list has changed under it: {id, button}, the button being
  // "keep" or "delete" of that bucket's row, or the heading when there is no row left.
  const [focus, setFocus] = useState(null);
  const view = useRef(null);

  useLayoutEffect(() => {
    if (!focus) return;
    setFocus(null);
    const target = focus.id === null ? view.current.querySelector('h1')
      : view.current.querySelector(`[data-${focus.button}="${CSS.escape(focus.id)}"]`);
    target?.focus();
  }, [focus]);
  const ask = (id) => { setConfirming(id); setFocus({ id, button: 'keep' }); };
  const keep = (id) => { setConfirming(null); setFocus({ id, button: 'delete' }); };

  const exportOne = async (id) => {
    try {
      download(`zv-bucket-export_${id}.json`, await api.exportBucket(id));
      setStatus(`Exported ${id}.`);
    } catch (e) { setError(e); }
  };
  const exportAll = async () => {
    try {
      download('zv-buckets-export.json', await api.exportAll());
      setStatus('Exported all buckets.');
    } catch (e) { setError(e); }
  };
  // After a delete the focus goes to the Delete button of the row that takes the deleted one's
  // place, or of the row before it when it was the last.
  const remove = async (id) => {
    try {
      await api.deleteBucket(id);
      const at = list.findIndex((b) => b.id === id);
      const rest = list.filter((b) => b.id !== id);
      setConfirming(null);
      setStatus(`Deleted ${id}.`);
      if (open === id) setOpen(null);
      setFocus({ id: rest.length ? rest[Math.min(at, rest.length - 1)].id : null, button: 'delete' });
      await reloadBuckets();
    } catch (e) { setError(e); }
  };

  return (
    <div class="view buckets" ref={view}>
      <div class="view-head">
        <div>
          <h1 tabIndex={-1}>Buckets</h1>
          <p class="muted subtitle">{list.length} {list.length === 1 ? 'bucket' : 'buckets'} on this server</p>
        </div>
        <div class="toolbar">
          <button type="button" onClick={exportAll} disabled={list.length === 0}>Export all</button>
        </div>
      </div>
      <ErrorBox error={error} />
      <p class="sr-only" role="status">{status}</p>
      {status && <p class="notice ok" aria-hidden="true">{status}</p>}
      <Card id="bucket-list">
        {list.length === 0 ? <p class="muted">No buckets yet.</p> : (
          <table class="plain buckets-table">
            <caption class="sr-only">Buckets</caption>
            <thead>
              <tr><th scope="col">Id</th><th scope="col">Type</th><th scope="col">Client</th><th scope="col">Host</th><th scope="col">Last event</th><th scope="col"><span class="sr-only">Actions</span></th></tr>
            </thead>
            <tbody>
              {list.map((b) => (
                <Fragment key={b.id}>
                  <tr class={open === b.id ? 'open' : ''}>
                    <th scope="row" class="mono">{b.id}</th>
                    <td data-label="Type">{b.type}</td>
                    <td data-label="Client">{b.client}</td>
                    <td data-label="Host">{b.hostname}</td>
                    <td class="nowrap" data-label="Last event">{when(b.metadata?.end)}</td>
                    <td class="actions">
                      <button type="button" aria-expanded={open === b.id ? 'true' : 'false'} onClick={() => setOpen(open === b.id ? null : b.id)}
                        aria-label={`Details of ${b.id}`}>Details</button>
                      <button type="button" onClick={() => exportOne(b.id)} aria-label={`Export ${b.id}`}>Export</button>
                      {confirming === b.id ? (
                        <span class="confirm" role="group" aria-label={`Delete ${b.id}?`}>
                          <button type="button" class="danger" onClick={() => remove(b.id)}>Delete for good</button>
                          <button type="button" data-keep={b.id} onClick={() => keep(b.id)}>Keep</button>
                        </span>
                      ) : (
                        <button type="button" class="danger-outline" data-delete={b.id} onClick={() => ask(b.id)} aria-label={`Delete ${b.id}`}>Delete</button>
                      )}
                    </td>
                  </tr>
                  {open === b.id && (
                    <tr class="details-row"><td colSpan={6}><Details bucket={b} /></td></tr>
                  )}
                </Fragment>
              ))}
            </tbody>
          </table>
        )}
      </Card>
    </div>
  );
}
