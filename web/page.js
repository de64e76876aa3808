// The page: opens a file (chooser or drop), hands it to the worker, and
// shows what comes back. A classic script, since a page opened from
// file:// may load no module; the worker is made from dnc-worker.js's
// source as a Blob for the same reason.
'use strict';

const $ = (id) => document.getElementById(id);
const worker = new Worker(
  URL.createObjectURL(new Blob([dncWorkerSource], { type: 'text/javascript' })));
const canSaveStreams = typeof window.showSaveFilePicker === 'function';
let opened = null;  // what the worker said of the open file
const links = [];   // object URLs of the offered downloads

/** Says text in the status line, which screen readers announce. */
function say(text, busy = false) {
  $('status').textContent = text;
  $('progress').hidden = !busy;
  if (busy) $('progress').removeAttribute('value');
}

function mib(bytes) {
  return bytes < 2 ** 20 ? `${bytes} bytes` : `${(bytes / 2 ** 20).toFixed(1)} MiB`;
}

/** The name dnc-encrypt gives the cipher text of name: up to its first dot (one that does not start it), then .dnc. */
function cipherName(name) {
  const dot = name.indexOf('.', 1);
  return `${dot < 0 ? name : name.slice(0, dot)}.dnc`;
}

/** The name of a text decrypted from name. */
function textName(name, suffix = '') {
  const base = name.toLowerCase().endsWith('.dnc') ? name.slice(0, -4) : name;
  return `${base || 'text'}${suffix}.txt`;
}

/** An integer as C's strtol reads it with base 0 (0x1f, 017, 31, -1), as a BigInt; null for anything else. */
function parseInteger(text) {
  const m = /^([+-]?)(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)$/.exec(text);
  if (!m) return null;
  const digits = m[2];
  const magnitude = /^0[xX]/.test(digits) ? BigInt(digits)
    : digits.length > 1 && digits[0] === '0' ? BigInt(`0o${digits.slice(1)}`) : BigInt(digits);
  return m[1] === '-' ? -magnitude : magnitude;
}

/**
 * A key as dnc -k takes it: 0x1f hexadecimal, 017 octal, decimal, from
 * -2147483648 to 4294967295. Returns a BigInt, or throws with the reason.
 */
function parseKey(text) {
  const t = text.trim();
  if (t === '') throw new Error('Give a key: an integer such as 6172.');
  const value = parseInteger(t);
  if (value === null) throw new Error(`'${t}' is not a key: an integer such as 6172, 0x1f or -1.`);
  if (value < -2147483648n || value > 4294967295n) {
    throw new Error(`'${t}' is outside -2147483648 to 4294967295.`);
  }
  return value;
}

/** The fill byte as dnc-decrypt --fill takes it: one character, or a number from 0 to 255. */
function parseFill(text) {
  if (text.length === 1 && text.charCodeAt(0) < 0x80) return text.charCodeAt(0);
  const value = parseInteger(text);
  if (value === null || value < 0n || value > 255n) {
    throw new Error(`The fill byte is one ASCII character or a number from 0 to 255, not '${text}'.`);
  }
  return Number(value);
}

/** Offers blob as a download named name, in the element of id. */
function offer(id, blob, name, label) {
  const a = document.createElement('a');
  const url = URL.createObjectURL(blob);
  links.push(url);
  a.href = url;
  a.download = name;
  a.className = 'button';
  a.textContent = `${label} (${name}, ${mib(blob.size)})`;
  $(id).replaceChildren(a);
}

/** Offers the worker's stream of what into a file that the person chooses. */
function offerStream(id, what, name, label) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = `${label} (${name})…`;
  button.addEventListener('click', async () => {
    let handle;
    try {
      handle = await window.showSaveFilePicker({ suggestedName: name });
    } catch {
      return;  // the person chose no file
    }
    let key;
    if (what === 'encrypt') {
      try {
        key = parseKey($('key').value);
      } catch (e) {
        say(e.message);
        return;
      }
    }
    say(`Writing ${name}…`, true);
    worker.postMessage({ op: 'save', what, key, handle });
  });
  $(id).replaceChildren(button);
}

function tooLarge(id) {
  const p = document.createElement('p');
  p.textContent = `This browser cannot save a stream into a file: it handles files up to ` +
    `${mib(opened.wholeLimit)} here. For larger files use dnc-decrypt and dnc-encrypt, ` +
    'or a browser that has showSaveFilePicker (Chromium, Edge).';
  $(id).replaceChildren(p);
}

function showPreview(id, bytes, total) {
  const text = new TextDecoder().decode(bytes);
  $(id).textContent = text;
  $(id).hidden = false;
  $(`${id}-note`).textContent = bytes.length < total
    ? `The first ${mib(bytes.length)} of ${mib(total)}:` : `The whole text, ${mib(total)}:`;
}

function row(list, name, value) {
  const dt = document.createElement('dt');
  dt.textContent = name;
  const dd = document.createElement('dd');
  dd.textContent = value;
  list.append(dt, dd);
}

function where(f) {
  const parts = [];
  if (f.line) parts.push(`line ${f.line}`);
  if (f.column) parts.push(`column ${f.column}`);
  if (f.token) parts.push(`token ${f.token}`);
  return parts.join(', ');
}

function showCipher(m) {
  const i = m.info;
  const list = $('info');
  list.replaceChildren();
  row(list, 'Marker', i.marker === null ? 'unknown'
    : `${i.markerIsOurs ? "this tool's" : "another encoder's"}, "${i.marker}"`);
  row(list, 'Key', i.key === null ? 'unknown' : `${i.key} (0x${i.key.toString(16)})`);
  row(list, 'Line ends', i.lineEnds);
  row(list, 'Tokens', i.tokens === null ? 'unknown' : String(i.tokens));
  row(list, 'Text length', !i.textLength ? 'unknown'
    : i.textLength.min === i.textLength.max ? `${i.textLength.max} bytes`
      : `${i.textLength.min} to ${i.textLength.max} bytes (it ends in spaces that may be padding; ` +
        `the text below has ${i.textLength.min})`);
  row(list, 'Well-formed', i.wellFormed ? 'yes' : 'no');
  if (i.fault) row(list, 'First fault', `${i.fault.message}`);
  $('decrypted').hidden = !i.wellFormed;
  $('damaged').hidden = i.wellFormed;
  $('salvaged-part').hidden = true;
  if (i.wellFormed) {
    showPreview('preview', m.preview, i.textLength.min);
    if (m.text) offer('save-text', m.text, textName(m.name), 'Save the text');
    else if (canSaveStreams) offerStream('save-text', 'decrypt', textName(m.name), 'Decrypt into a file');
    else tooLarge('save-text');
  } else {
    $('salvage').disabled = !m.whole;
    $('salvage-limit').hidden = m.whole;
    $('salvage-limit').textContent = `Files up to ${mib(m.wholeLimit)} can be salvaged here; ` +
      'for larger ones use dnc-decrypt --salvage.';
  }
}

function showSalvaged(m) {
  const body = $('faults').tBodies[0];
  body.replaceChildren();
  const shown = m.faults.slice(0, 1000);
  for (const f of shown) {
    const tr = body.insertRow();
    for (const cell of [f.line ?? '', f.column ?? '', f.token ?? '', f.message.replace(/^line \d+, column \d+( \(token \d+\))?: /, '')]) {
      tr.insertCell().textContent = String(cell);
    }
  }
  const s = m.summary;
  $('faults-summary').textContent = `${s.faults} ${s.faults === 1 ? 'fault' : 'faults'}; ` +
    `${s.linesFilled} ${s.linesFilled === 1 ? 'line' : 'lines'} and ${s.bytesFilled} ` +
    `${s.bytesFilled === 1 ? 'byte' : 'bytes'} filled` +
    (m.faults.length > shown.length ? ` (the first ${shown.length} listed)` : '');
  $('salvaged-part').hidden = false;
  showPreview('salvaged', m.preview, m.text.size);
  offer('save-salvaged', m.text, textName(opened.name, '.salvaged'), 'Save the salvaged text');
}

function showPlain(m) {
  $('plain-name').textContent = m.name;
  $('cipher-name-out').textContent = cipherName(m.name);
  $('save-cipher').replaceChildren();
}

worker.onmessage = ({ data: m }) => {
  switch (m.op) {
    case 'progress':
      $('progress').hidden = false;
      $('progress').value = m.fraction;
      break;
    case 'opened': {
      opened = m;
      $('cipher').hidden = m.kind !== 'cipher';
      $('plain').hidden = m.kind !== 'plain';
      if (m.kind === 'cipher') {
        $('cipher-name').textContent = m.name;
        showCipher(m);
        say(m.info.wellFormed ? `${m.name} is a well-formed cipher text.`
          : `${m.name} is a damaged cipher text: ${where(m.info.fault)}.`);
        $('cipher-heading').focus();
      } else {
        showPlain(m);
        say(`${m.name} is not a cipher text: it can be encrypted.`);
        $('plain-heading').focus();
      }
      break;
    }
    case 'salvaged':
      showSalvaged(m);
      say(`Salvaged: ${m.summary.faults} ${m.summary.faults === 1 ? 'fault' : 'faults'}.`);
      $('faults-heading').focus();
      break;
    case 'encrypted':
      offer('save-cipher', m.cipher, cipherName(opened.name), 'Save the cipher text');
      say(`Encrypted: ${mib(m.size)} of cipher text.`);
      $('save-cipher').querySelector('a').focus();
      break;
    case 'saved':
      say('Saved.');
      break;
    case 'failed':
      say(`Error: ${m.message}`);
      break;
  }
};
worker.onerror = (e) => say(`Error: ${e.message}`);

function open(file) {
  if (!file) return;
  for (const url of links.splice(0)) URL.revokeObjectURL(url);
  for (const id of ['save-text', 'save-salvaged', 'save-cipher']) $(id).replaceChildren();
  $('cipher').hidden = true;
  $('plain').hidden = true;
  say(`Reading ${file.name}…`, true);
  worker.postMessage({ op: 'open', file });
}

$('file').addEventListener('change', (e) => open(e.target.files[0]));
document.addEventListener('dragover', (e) => {
  e.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (e) => {
  if (e.relatedTarget === null) document.body.classList.remove('dragging');
});
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  if (e.dataTransfer.files.length === 0) return;
  $('file').value = '';  // it would name the file before
  open(e.dataTransfer.files[0]);
});

$('salvage-form').addEventListener('submit', (e) => {
  e.preventDefault();
  let fill;
  try {
    fill = parseFill($('fill').value);
  } catch (error) {
    say(error.message);
    $('fill').setAttribute('aria-invalid', 'true');
    $('fill').focus();
    return;
  }
  $('fill').removeAttribute('aria-invalid');
  say('Salvaging…', true);
  worker.postMessage({ op: 'salvage', fill });
});

$('encrypt-form').addEventListener('submit', (e) => {
  e.preventDefault();
  let key;
  try {
    key = parseKey($('key').value);
  } catch (error) {
    say(error.message);
    $('key').setAttribute('aria-invalid', 'true');
    $('key').focus();
    return;
  }
  $('key').removeAttribute('aria-invalid');
  if (opened.whole) {
    say('Encrypting…', true);
    worker.postMessage({ op: 'encrypt', key });
  } else if (canSaveStreams) {
    offerStream('save-cipher', 'encrypt', cipherName(opened.name), 'Encrypt into a file');
    say('Choose where the cipher text goes.');
  } else {
    tooLarge('save-cipher');
  }
});

$('encrypt-instead').addEventListener('click', () => {
  $('cipher').hidden = true;
  $('plain').hidden = false;
  showPlain(opened);
  $('plain-heading').focus();
});
