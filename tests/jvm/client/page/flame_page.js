// A profile's flame graph file as a user sees it in headless Chromium: the
// frames drawn with their names and widths, the tooltip when the mouse rests
// on the widest frame of a given name, what a click on it zooms to and what
// the search box matches, as one JSON line for the Java driver.
//   node flame_page.js FILE METHOD
'use strict';
const { launch, report } = require('./browser');

async function main() {
  const [file, method] = process.argv.slice(2);
  const browser = await launch();
  try {
    const page = await browser.ctx.newPage();
    const errors = [];
    const requests = [];
    page.on('pageerror', e => errors.push(e.message));
    page.on('request', r => { if (!r.url().startsWith('file:')) requests.push(r.url()); });
    await page.goto('file://' + file);
    await page.waitForFunction(() => window.flame && window.flame.state.drawn.length > 0, null, { timeout: 30000 });
    const width = await page.evaluate(() => document.querySelector('#flame canvas').clientWidth);
    const drawn = await page.evaluate(m => window.flame.state.drawn.filter(d => d.name === m)
      .map(d => ({ x: d.x, y: d.y, w: d.w, value: d.value })).sort((a, b) => b.w - a.w), method);
    let tip = null, zoomed = null, matched = null;
    if (drawn.length > 0) {
      const box = await page.evaluate(() => { const r = document.querySelector('#flame canvas').getBoundingClientRect();
                                              return { left: r.left, top: r.top }; });
      const x = box.left + drawn[0].x + drawn[0].w / 2, y = box.top + drawn[0].y + 8;
      await page.mouse.move(x, y);
      tip = await page.evaluate(() => document.querySelector('.lv-flame-tip').textContent);
      await page.mouse.click(x, y);
      zoomed = await page.evaluate(() => window.flame.state.zoom.name);
      await page.fill('.lv-flame-bar input', method);
      matched = await page.evaluate(() => window.flame.matchedShare);
    }
    const total = await page.evaluate(() => window.flame.root.value);
    report({ step: 'flame', width, drawn, total, tip, zoomed, matched, errors, requests });
  } finally {
    await browser.close();
  }
}

main().catch(e => { report({ step: 'error', message: String(e && e.stack || e) }); process.exit(1); });
