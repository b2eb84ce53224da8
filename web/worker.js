// One worker of the page's pool: compresses a GIF or restores a QND (what
// the file's name and first bytes say), and tells the page how far it is.
import { load } from './dist/quendril.js';

const ready = load();

self.onmessage = async ({ data: { id, restore, bytes } }) => {
  const q = await ready;
  const input = new Uint8Array(bytes);
  const kind = q.identify(input);
  const mode = restore || kind.startsWith('qnd') ? 'decompress' : 'compress';
  let shown = 0;
  const onProgress = (fraction) => {
    // A message every per cent at most: the page has no more to draw.
    if (fraction - shown < 0.01 && fraction < 1) return;
    shown = fraction;
    self.postMessage({ type: 'progress', id, fraction });
  };
  try {
    const output = q[mode](input, { onProgress });
    self.postMessage({ type: 'done', id, mode, output, inputSize: input.length }, [output.buffer]);
  } catch (error) {
    // A refused file (QuendrilError) says what the program says; anything
    // else (the browser's memory running out) is shown as it comes.
    self.postMessage({ type: 'refused', id, status: error.status ?? error.name, message: error.message });
  }
};
