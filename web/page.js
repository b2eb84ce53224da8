// The page: each dropped or chosen file goes to a pool of Web Workers (one a
// processor), which compress a GIF or restore a QND; the page shows the
// progress, the savings or the restored image, and a link to the result.
const workerCount = Math.max(1, navigator.hardwareConcurrency || 4);
const idle = [];
const waiting = [];
let started = 0;
let nextId = 1;
const rows = new Map();

document.getElementById('pool').textContent = `${workerCount} workers`;

function takeWorker() {
  if (idle.length > 0) return idle.pop();
  if (started >= workerCount) return null;
  started += 1;
  const worker = new Worker('worker.js', { type: 'module' });
  worker.onmessage = (event) => answered(worker, event.data);
  return worker;
}

function dispatch() {
  while (waiting.length > 0) {
    const worker = takeWorker();
    if (!worker) return;
    const job = waiting.shift();
    worker.postMessage(job, [job.bytes]);
  }
}

function answered(worker, message) {
  const row = rows.get(message.id);
  if (message.type === 'progress') {
    row.bar.value = message.fraction;
    return;
  }
  idle.push(worker);
  dispatch();
  row.bar.remove();
  if (message.type === 'refused') {
    row.status.textContent = message.message;
    row.status.className = 'refused';
    row.item.dataset.state = 'refused';
    return;
  }
  finished(row, message);
}

function finished(row, { mode, output, inputSize }) {
  const restoring = mode === 'decompress';
  const name = row.name.replace(/\.(gif|qnd)$/i, '') + (restoring ? '.gif' : '.qnd');
  const blob = new Blob([output], { type: restoring ? 'image/gif' : 'application/octet-stream' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.textContent = `download ${name}`;
  if (restoring) {
    row.status.textContent = `restored, ${output.byteLength} bytes `;
  } else {
    const savings = ((1 - output.byteLength / inputSize) * 100).toFixed(1);
    row.status.textContent = `${inputSize} → ${output.byteLength} bytes, ${savings} % saved `;
  }
  row.status.append(link);
  if (restoring) {
    const image = document.createElement('img');
    image.src = url;
    image.alt = name;
    row.item.append(image);
  }
  row.item.dataset.state = 'done';
}

async function add(file) {
  const id = nextId++;
  const item = document.createElement('li');
  const bar = document.createElement('progress');
  bar.max = 1;
  bar.value = 0;
  const status = document.createElement('span');
  item.append(`${file.name} `, bar, ' ', status);
  item.dataset.state = 'working';
  document.getElementById('files').append(item);
  rows.set(id, { item, bar, status, name: file.name });
  const restore = /\.qnd$/i.test(file.name);
  waiting.push({ id, restore, bytes: await file.arrayBuffer() });
  dispatch();
}

const drop = document.getElementById('drop');
const choose = document.getElementById('choose');
choose.addEventListener('change', () => {
  for (const file of choose.files) add(file);
  choose.value = '';
});
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  for (const file of event.dataTransfer.files) add(file);
});
