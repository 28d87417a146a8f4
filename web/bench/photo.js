// Draws a photo-like picture (a gradient under fine noise, which JPEG cannot flatten) of the given
// size and keeps it as a JPEG file in `window.__photo`. Read as text and run in a page by the
// picture benchmarks of Chromium and of the real window.
async function drawPhoto(width, height) {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const g = c.getContext('2d');
  const grad = g.createLinearGradient(0, 0, width, height);
  grad.addColorStop(0, '#1f3322');
  grad.addColorStop(1, '#d9a84e');
  g.fillStyle = grad;
  g.fillRect(0, 0, width, height);
  const noise = g.getImageData(0, 0, width, height);
  let s = 1;
  for (let i = 0; i < noise.data.length; i += 4) {
    s = (s * 16807) % 2147483647;
    const n = (s % 64) - 32;
    noise.data[i] += n;
    noise.data[i + 1] += n;
    noise.data[i + 2] += n;
  }
  g.putImageData(noise, 0, 0);
  const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.9));
  window.__photo = new File([blob], 'photo.jpg', { type: 'image/jpeg' });
  return blob.size;
}
