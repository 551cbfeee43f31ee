// Drives the live page in headless Chromium (the machine's own, never a
// downloaded one) through the DevTools protocol and reports what a user would
// see as JSON lines on standard output; the Java driver judges them.
//   node live_page.js URL SCREENSHOT PHONE_SCREENSHOT
// After the checks it prints {"step":"stop-target"} and waits for a line on
// standard input (the target has been stopped), then reports how long the page
// took to say so.
'use strict';
const readline = require('readline');
const { launch, report } = require('./browser');

async function main() {
  const [url, shot, phoneShot] = process.argv.slice(2);
  const browser = await launch();
  const ctx = browser.ctx;
  try {
    const page = await ctx.newPage();
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    await page.goto(url);
    await page.waitForFunction(() => {
      const plots = Array.from(document.querySelectorAll('.plot')).filter(p => !p.hidden);
      return plots.length >= 6 && plots.every(p => Number(p.getAttribute('data-points')) >= 5);
    }, null, { timeout: 60000 });

    await page.click('#lock-switch');
    await page.waitForFunction(() => {
      const p = document.getElementById('plot-locks');
      return (!p.hidden && Number(p.getAttribute('data-points')) >= 5) || document.getElementById('lock-message').textContent !== '';
    }, null, { timeout: 30000 });

    const plots = await page.$$eval('.plot', ps => ps.map(p => ({
      id: p.id, hidden: p.hidden, points: Number(p.getAttribute('data-points')), canvases: p.querySelectorAll('canvas').length })));
    const lockMessage = await page.textContent('#lock-message');
    // The axis labels as drawn, with the width each takes in uPlot's axis font,
    // once the history spans enough time for several time labels.
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.plot')).some(
      p => !p.hidden && JSON.parse(p.getAttribute('data-ticks-x') || '[]').length >= 3), null, { timeout: 90000 });
    const axes = await page.$$eval('.plot', ps => {
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = '12px system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, "Noto Sans", sans-serif';
      const read = (p, a) => JSON.parse(p.getAttribute('data-ticks-' + a) || 'null');
      return ps.filter(p => !p.hidden).map(p => {
        const x = read(p, 'x') || [];
        return { id: p.id, y: read(p, 'y'), right: read(p, 'right'), x, xPos: JSON.parse(p.getAttribute('data-ticks-x-pos') || '[]'),
                 xWidths: x.map(l => ctx.measureText(l).width) };
      });
    });
    const rows = () => page.$$eval('#threads-table tbody tr', trs => trs.map(tr => ({
      name: tr.getAttribute('data-thread'), state: tr.querySelector('td.state').textContent,
      cells: Array.from(tr.querySelectorAll('td')).map(td => td.textContent) })));
    const threads = await rows();
    // The stack of a row after a click on it; asked by id where the row carries one.
    const waiterRow = '#threads-table tbody tr[data-thread="lv-waiter"]';
    const waiterId = await page.$eval(waiterRow, tr => tr.getAttribute('data-thread-id'));
    await page.click(waiterRow);
    await page.waitForFunction(() => !document.getElementById('stack-view').hidden &&
                               document.getElementById('stack-text').textContent.length > 0, null, { timeout: 30000 });
    const waiterStack = { id: waiterId, title: await page.textContent('#stack-title'), text: await page.textContent('#stack-text') };
    await page.fill('#thread-filter', 'lv-worker');
    const byName = await rows();
    await page.fill('#thread-filter', 'object wait');
    const byState = await rows();
    await page.fill('#thread-filter', '');
    const status = await page.textContent('#status');
    report({ step: 'plots', plots, lockMessage, threads, waiterStack, byName, byState, status, errors, axes });

    const note = await page.textContent('#histogram-note');
    const button = await page.textContent('#histogram-button');
    await page.click('#histogram-button');
    await page.waitForSelector('#histogram-table tbody tr[data-class]', { timeout: 240000 });
    const classes = await page.$$eval('#histogram-table tbody tr', trs => trs.map(tr => ({
      className: tr.getAttribute('data-class'), objects: tr.children[2].textContent })));
    const noteAfter = await page.textContent('#histogram-note');
    const summary = await page.textContent('#histogram-summary');
    await page.waitForTimeout(300);
    await page.screenshot({ path: shot, fullPage: true });
    report({ step: 'histogram', note, button, classes, noteAfter, summary });

    await page.setViewportSize({ width: 390, height: 844 });
    await page.waitForTimeout(1500);
    const phone = await page.evaluate(() => ({
      scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth,
      widest: Math.max.apply(null, Array.from(document.querySelectorAll('.plot canvas, .table-section')).map(e => e.getBoundingClientRect().right)) }));
    await page.screenshot({ path: phoneShot, fullPage: false });
    const phoneAxes = await page.$$eval('.plot', ps => {
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = '12px system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, "Noto Sans", sans-serif';
      return ps.filter(p => !p.hidden).map(p => {
        const x = JSON.parse(p.getAttribute('data-ticks-x') || '[]');
        return { id: p.id, x, xPos: JSON.parse(p.getAttribute('data-ticks-x-pos') || '[]'), xWidths: x.map(l => ctx.measureText(l).width) };
      });
    });
    report({ step: 'phone', phone, axes: phoneAxes });

    report({ step: 'stop-target' });
    await new Promise(resolve => readline.createInterface({ input: process.stdin }).once('line', resolve));
    const t0 = Date.now();
    await page.waitForFunction(() => ['EXITED', 'LOST'].includes(document.getElementById('status').getAttribute('data-state')),
                               null, { timeout: 30000, polling: 50 });
    report({ step: 'exited', millis: Date.now() - t0, status: await page.textContent('#status'),
             stale: await page.evaluate(() => document.body.classList.contains('stale')) });
  } finally {
    await browser.close();
  }
}

main().catch(e => { report({ step: 'error', message: String(e && e.stack || e) }); process.exit(1); });
