// The live page's lock parts as a user sees them in headless Chromium: lock
// sampling switched on for SECONDS, the status read every second, then the
// values the two lock plots show at their newest points (the legends under the
// cursor), the top-locks table's cells and the sample times the page drew,
// as one JSON line for the Java driver.
//   node locks_page.js URL SECONDS
'use strict';
const { launch, report } = require('./browser');

// The legends under the cursor at the newest points drawn, newest first: the cursor moves in from
// the plot's right edge (the time axis runs on past the newest sample), and each new figure the
// legend shows is kept, up to `count` of them. A rate can read 0 at one sample when JFR's flush
// came just after it, so the driver looks at a few.
async function legendsNearNewest(page, id, count) {
  const over = await page.$('#' + id + ' .u-over');
  await over.scrollIntoViewIfNeeded();
  const box = await over.boundingBox();
  const seen = [];
  let last = null;
  for (let x = box.width - 1; x > 0 && seen.length < count; x -= 2) {
    await page.mouse.move(box.x + x, box.y + box.height / 2);
    const rows = await page.$$eval('#' + id + ' .u-legend .u-series', rs => rs.map(r => r.textContent));
    if (rows.length < 2 || rows[1].endsWith('\u2013')) continue;
    const key = rows.join('|');
    if (key !== last) seen.push(rows);
    last = key;
  }
  return seen;
}

async function main() {
  const [url, seconds] = process.argv.slice(2);
  // Tall enough that every plot shows without scrolling.
  const browser = await launch({ width: 1280, height: 2400 });
  try {
    const page = await browser.ctx.newPage();
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    await page.goto(url);
    await page.waitForFunction(() => Number(document.getElementById('plot-cpu').getAttribute('data-points')) >= 2,
                               null, { timeout: 60000 });
    await page.click('#lock-switch');
    const switchedAt = Date.now() / 1000;
    const states = [];
    for (let i = 0; i < Number(seconds); i++) {
      await page.waitForTimeout(1000);
      states.push(await page.$eval('#status', s => s.getAttribute('data-state') + ' ' + s.textContent));
    }
    const lockMessage = await page.textContent('#lock-message');
    const waits = await legendsNearNewest(page, 'plot-locks', 5);
    const waitTime = await legendsNearNewest(page, 'plot-lock-time', 5);
    const points = await page.$eval('#plot-locks', p => Number(p.getAttribute('data-points')));
    const locks = await page.$$eval('#locks-table tbody tr', trs => trs.map(tr => ({
      className: tr.getAttribute('data-class'), site: tr.getAttribute('data-site'),
      cells: Array.from(tr.querySelectorAll('td')).map(td => td.textContent) })));
    const locksShown = await page.$eval('#locks-section', s => !s.hidden);
    const summary = await page.textContent('#locks-summary');
    // The sample times of the history the page keeps, as the server gave them.
    const times = await page.evaluate(() => fetch('api/history?since=0', {
      headers: { 'Authorization': 'Bearer ' + (window.LUMIVANE_TOKEN || '') }, cache: 'no-store' })
      .then(r => r.json()).then(h => h.times));
    report({ step: 'locks', switchedAt, states, lockMessage, waits, waitTime, points, locks, locksShown, summary, times, errors });
  } finally {
    await browser.close();
  }
}

main().catch(e => { report({ step: 'error', message: String(e && e.stack || e) }); process.exit(1); });
