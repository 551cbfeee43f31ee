// The live page: polls the server's /api records at the sampling interval,
// keeps the same bounded history as the server, and draws it with uPlot.
(function () {
  'use strict';
  var token = window.LUMIVANE_TOKEN || '';
  var COLORS = ['#3366cc', '#dc3912', '#ff9900', '#109618', '#990099', '#0099c6', '#dd4477', '#66aa00',
                '#b82e2e', '#316395', '#994499', '#22aa99', '#aaaa11', '#6633cc', '#e67300', '#8b0707'];
  var STATE_ORDER = ['RUNNABLE', 'NATIVE', 'BLOCKED ON MONITOR EVENT', 'OBJECT WAIT', 'WAITING INDEFINATELY', 'WAITING',
                     'PARKED', 'WAITING WITH TIMEOUT', 'SLEEPING', 'SUSPENDED', 'INTERRUPTED', 'ALIVE', 'NEW', 'TERMINATED'];

  var status = null;
  var lastTime = 0;
  var capacity = 3600;
  var h = { times: [], cpu: [], rss: [], vsz: [], pools: {}, gcs: {}, states: {}, locks: [], lockTime: [] };
  var plots = {};
  var lost = false;

  function api(path, method) {
    return fetch(path, { method: method || 'GET', headers: { 'Authorization': 'Bearer ' + token }, cache: 'no-store' })
      .then(function (r) {
        return r.text().then(function (t) {
          var body = null;
          try { body = t ? JSON.parse(t) : null; } catch (e) { body = { error: t }; }
          return { status: r.status, body: body };
        });
      });
  }

  function displayState(s) { return String(s).replace('INDEFINATELY', 'INDEFINITELY'); }
  function stateRank(s) { var i = STATE_ORDER.indexOf(s); return i < 0 ? STATE_ORDER.length : i; }
  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function bytes(v) {
    if (v === null || v === undefined) return '';
    var u = ['B', 'KiB', 'MiB', 'GiB', 'TiB'], i = 0, x = Math.abs(v);
    while (x >= 1024 && i < u.length - 1) { x /= 1024; i++; }
    return (v < 0 ? '-' : '') + (i === 0 ? x.toFixed(0) : x.toFixed(1)) + ' ' + u[i];
  }
  // Axis labels: one unit for the whole axis and as many decimals as it takes for
  // neighbouring ticks to read differently (7.45 and 7.5 GiB, not 7.5 and 7.5).
  function byteTicks(vals) {
    var u = ['B', 'KiB', 'MiB', 'GiB', 'TiB'], i = 0, top = 0;
    vals.forEach(function (v) { if (v !== null && Math.abs(v) > top) top = Math.abs(v); });
    while (top >= 1024 && i < u.length - 1) { top /= 1024; i++; }
    var div = Math.pow(1024, i);
    return distinctTicks(vals, function (v, d) { return (v / div).toFixed(i === 0 ? 0 : d) + ' ' + u[i]; }, i === 0 ? 0 : 1);
  }
  function numberTicks(first) { return function (vals) { return distinctTicks(vals, function (v, d) { return Number(v).toFixed(d); }, first); }; }
  function distinctTicks(vals, at, first) {
    var labels;
    // A big figure that moves little (a sanitizer's 20 TiB of address space) needs many decimals.
    for (var d = first; d <= first + 10; d++) {
      labels = vals.map(function (v) { return v === null || v === undefined ? '' : at(v, d); });
      var same = false;
      for (var k = 1; k < labels.length; k++) if (labels[k] === labels[k - 1]) same = true;
      if (!same) break;
    }
    return labels;
  }
  // Times of day on the x axis, at least a label's width apart.
  function timeTicks(u, vals) {
    return vals.map(function (v) {
      var t = new Date(v * 1000);
      return [t.getHours(), t.getMinutes(), t.getSeconds()].map(function (n) { return (n < 10 ? '0' : '') + n; }).join(':');
    });
  }
  function duration(nanos) {
    if (nanos === null || nanos === undefined) return '';
    if (nanos >= 1e9) return (nanos / 1e9).toFixed(2) + ' s';
    if (nanos >= 1e6) return (nanos / 1e6).toFixed(1) + ' ms';
    if (nanos >= 1e3) return (nanos / 1e3).toFixed(0) + ' us';
    return nanos + ' ns';
  }
  function count(v) { return v === null || v === undefined ? '' : Number(v).toLocaleString('en-US'); }
  function fixed(d) {
    var f = function (v) { return v === null || v === undefined ? '' : Number(v).toFixed(d); };
    f.decimals = d;
    return f;
  }

  // ---- history ------------------------------------------------------------
  function pad(arr, n) { while (arr.length < n) arr.push(null); return arr; }

  function append(cols) {
    var n0 = h.times.length, n = cols.times.length;
    if (!n) return;
    h.times = h.times.concat(cols.times);
    h.cpu = h.cpu.concat(cols.cpuPercent);
    h.rss = h.rss.concat(cols.residentBytes);
    h.vsz = h.vsz.concat(cols.virtualBytes);
    h.locks = h.locks.concat(cols.lockWaitsPerSecond);
    h.lockTime = h.lockTime.concat(cols.lockWaitMillisPerSecond || cols.times.map(function () { return null; }));
    cols.pools.forEach(function (p) {
      var e = h.pools[p.name] || (h.pools[p.name] = { heap: p.heap, used: [], committed: [] });
      e.used = pad(e.used, n0).concat(p.usedBytes);
      e.committed = pad(e.committed, n0).concat(p.committedBytes);
    });
    cols.collectors.forEach(function (g) {
      var e = h.gcs[g.name] || (h.gcs[g.name] = { perSecond: [], pause: [] });
      e.perSecond = pad(e.perSecond, n0).concat(g.collectionsPerSecond);
      e.pause = pad(e.pause, n0).concat(g.pauseMillisPerSecond);
    });
    Object.keys(cols.threadStates).forEach(function (s) {
      var e = h.states[s] || (h.states[s] = []);
      h.states[s] = pad(e, n0).concat(cols.threadStates[s]);
    });
    var total = h.times.length;
    // Series that this batch lacked: nulls for pools and collectors, 0 threads for a state.
    Object.keys(h.pools).forEach(function (k) { pad(h.pools[k].used, total); pad(h.pools[k].committed, total); });
    Object.keys(h.gcs).forEach(function (k) { pad(h.gcs[k].perSecond, total); pad(h.gcs[k].pause, total); });
    Object.keys(h.states).forEach(function (k) { while (h.states[k].length < total) h.states[k].push(0); });
    var drop = total - capacity;
    if (drop > 0) {
      ['times', 'cpu', 'rss', 'vsz', 'locks', 'lockTime'].forEach(function (k) { h[k] = h[k].slice(drop); });
      Object.keys(h.pools).forEach(function (k) { h.pools[k].used = h.pools[k].used.slice(drop); h.pools[k].committed = h.pools[k].committed.slice(drop); });
      Object.keys(h.gcs).forEach(function (k) { h.gcs[k].perSecond = h.gcs[k].perSecond.slice(drop); h.gcs[k].pause = h.gcs[k].pause.slice(drop); });
      Object.keys(h.states).forEach(function (k) { h.states[k] = h.states[k].slice(drop); });
    }
    lastTime = Math.round(h.times[h.times.length - 1] * 1000);
  }

  // ---- plots --------------------------------------------------------------
  function poolNames() { return Object.keys(h.pools); }
  function stateNames() { return Object.keys(h.states).sort(function (a, b) { return stateRank(a) - stateRank(b) || (a < b ? -1 : 1); }); }

  var PLOTS = {
    'plot-cpu': function () { return { fmt: fixed(1), series: [{ label: 'CPU %', values: h.cpu }] }; },
    'plot-memory': function () {
      // Virtual size is often a hundred times the resident one: each has its own axis.
      return { fmt: bytes, series: [{ label: 'resident', values: h.rss }, { label: 'virtual (right axis)', values: h.vsz, scale: 'right' }] };
    },
    'plot-heap': function () {
      var s = [];
      poolNames().filter(function (n) { return h.pools[n].heap; }).forEach(function (n) {
        s.push({ label: n + ' used', values: h.pools[n].used });
        s.push({ label: n + ' committed', values: h.pools[n].committed, dash: true });
      });
      return { fmt: bytes, series: s };
    },
    'plot-gc-count': function () {
      return { fmt: fixed(2), series: Object.keys(h.gcs).map(function (n) { return { label: n, values: h.gcs[n].perSecond }; }) };
    },
    'plot-gc-pause': function () {
      return { fmt: fixed(1), series: Object.keys(h.gcs).map(function (n) { return { label: n, values: h.gcs[n].pause }; }) };
    },
    'plot-threads': function () {
      return { fmt: fixed(0), stacked: true, series: stateNames().map(function (n) { return { label: displayState(n), values: h.states[n] }; }) };
    },
    'plot-locks': function () { return { fmt: fixed(1), series: [{ label: 'waits/s', values: h.locks }] }; },
    'plot-lock-time': function () { return { fmt: fixed(1), series: [{ label: 'ms waited/s', values: h.lockTime }] }; }
  };

  function chartWidth(section) { return Math.max(200, section.querySelector('.chart').clientWidth); }

  function stackedData(series) {
    var sums = [];
    return series.map(function (s) {
      return s.values.map(function (v, i) { sums[i] = (sums[i] || 0) + (v || 0); return sums[i]; });
    });
  }

  function drawPlot(id) {
    var section = document.getElementById(id);
    if (section.hidden) return;
    var figure = PLOTS[id]();
    var key = figure.series.map(function (s) { return s.label; }).join('\u0000');
    var ys = figure.stacked ? stackedData(figure.series) : figure.series.map(function (s) { return s.values; });
    var data = [h.times].concat(ys);
    var p = plots[id];
    if (!p || p.key !== key) {
      if (p) p.u.destroy();
      var raw = figure.series;
      var ticks = figure.fmt === bytes ? byteTicks : numberTicks(figure.fmt.decimals || 0);
      var opts = {
        width: chartWidth(section), height: 200,
        scales: { x: { time: true } },
        legend: { live: true },
        axes: [{ space: 90, values: function (u, vals) { return drawn(section, 'x', vals, timeTicks(u, vals)); } },
               { size: 80, values: function (u, vals) { return drawn(section, 'y', vals, ticks(vals)); } }].concat(
          raw.some(function (s) { return s.scale; })
            ? [{ scale: 'right', side: 1, size: 80, grid: { show: false },
                 values: function (u, vals) { return drawn(section, 'right', vals, ticks(vals)); } }]
            : []),
        // Where the time labels landed, for the page's tests: the labels drawn and their places.
        hooks: { draw: [function (u) {
          var at = section.lumivaneTicks && section.lumivaneTicks.x;
          if (at) section.setAttribute('data-ticks-x-pos', JSON.stringify(at.values.map(function (v) { return Math.round(u.valToPos(v, 'x')); })));
        }] },
        series: [{}].concat(raw.map(function (s, i) {
          var c = COLORS[i % COLORS.length];
          var o = { label: s.label, stroke: c, width: 1.5, spanGaps: false,
                    // The newest figure's values: each poll replaces the arrays this chart was made with.
                    value: function (u, v, si, idx) {
                      var f = plots[id] ? plots[id].figure : figure;
                      var r = idx === null ? null : f.series[si - 1].values[idx];
                      return r === null || r === undefined ? '–' : f.fmt(r);
                    } };
          if (s.dash) o.dash = [5, 4];
          if (s.scale) o.scale = s.scale;
          if (figure.stacked) { o.fill = c + '55'; o.width = 1; }
          return o;
        }))
      };
      if (raw.some(function (s) { return s.scale; })) opts.scales.right = { auto: true };
      if (figure.stacked) {
        // Each band fills between a state's line and the one below it.
        opts.bands = [];
        for (var i = raw.length; i > 1; i--) opts.bands.push({ series: [i, i - 1] });
      }
      var u = new uPlot(opts, data, section.querySelector('.chart'));
      p = plots[id] = { u: u, key: key, figure: figure };
    } else {
      p.figure = figure;
      p.u.setData(data);
    }
    var points = 0;
    for (var k = 0; k < h.times.length; k++) {
      for (var j = 0; j < figure.series.length; j++) {
        var v = figure.series[j].values[k];
        if (v !== null && v !== undefined) { points++; break; }
      }
    }
    section.setAttribute('data-points', String(points));
  }

  /** The labels of an axis, kept on its section as drawn (data-ticks-x, -y, -right). */
  function drawn(section, axis, vals, labels) {
    section.lumivaneTicks = section.lumivaneTicks || {};
    section.lumivaneTicks[axis] = { values: vals, labels: labels };
    section.setAttribute('data-ticks-' + axis, JSON.stringify(labels));
    return labels;
  }

  function drawAll() { Object.keys(PLOTS).forEach(drawPlot); }

  window.addEventListener('resize', function () {
    Object.keys(plots).forEach(function (id) {
      var section = document.getElementById(id);
      if (!section.hidden) plots[id].u.setSize({ width: chartWidth(section), height: 200 });
    });
  });

  // ---- tables -------------------------------------------------------------
  var threads = [];
  function renderThreads() {
    var text = document.getElementById('thread-filter').value.trim().toLowerCase();
    var only = document.getElementById('thread-state').value;
    var body = document.querySelector('#threads-table tbody');
    var rows = threads.filter(function (t) {
      if (only && t.state !== only) return false;
      return !text || t.name.toLowerCase().indexOf(text) >= 0 || displayState(t.state).toLowerCase().indexOf(text) >= 0;
    }).sort(function (a, b) { return stateRank(a.state) - stateRank(b.state) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0); });
    var frag = document.createDocumentFragment();
    rows.forEach(function (t) {
      var tr = el('tr');
      tr.setAttribute('data-thread', t.name);
      // The ThreadMXBean's rows carry the thread id (the library's none, 0): a click asks for that one thread.
      if (t.id) tr.setAttribute('data-thread-id', String(t.id));
      tr.setAttribute('data-state', t.state);
      // A thread in Object.wait names the object it waits on; any other contended monitor is one it is blocked on.
      var blocked = t.state === 'OBJECT WAIT' ? null : t.contendedMonitor;
      var waiting = t.waitingOn || (t.state === 'OBJECT WAIT' ? t.contendedMonitor : null);
      if (waiting && t.waitingOnOwner) waiting += ' (owned by ' + t.waitingOnOwner + ')';
      [t.name + (t.daemon ? ' (daemon)' : ''), displayState(t.state), (t.ownedMonitors || []).join(', '), blocked || '', waiting || '']
        .forEach(function (c, i) { tr.appendChild(el('td', c, i === 1 ? 'state' : null)); });
      frag.appendChild(tr);
    });
    body.replaceChildren(frag);
    document.getElementById('threads-summary').textContent = rows.length + ' of ' + threads.length + ' shown';
  }

  // A thread's stack on click, as threads --stacks writes it: by id where the row has one, else every thread of the name.
  function showStack(name, id) {
    api(id ? 'api/stack?id=' + encodeURIComponent(id) : 'api/stack?name=' + encodeURIComponent(name)).then(function (r) {
      var view = document.getElementById('stack-view');
      view.hidden = false;
      document.getElementById('stack-title').textContent = 'Stack of ' + name + (r.body && r.body.source ? ', from ' + r.body.source : '');
      if (r.status !== 200) { document.getElementById('stack-text').textContent = (r.body && r.body.error) || 'failed'; return; }
      var lines = [];
      (r.body.stacks || []).forEach(function (st, i) {
        if (i > 0) lines.push('');
        lines.push('"' + st.name + '" ' + displayState(st.state));
        st.frames.forEach(function (f) {
          lines.push('    at ' + f.frame);
          (f.locks || []).forEach(function (l) { lines.push('      ' + l); });
        });
        if ((st.lockedSynchronizers || []).length) {
          lines.push('    Locked ownable synchronizers:');
          st.lockedSynchronizers.forEach(function (l) { lines.push('      - ' + l); });
        }
      });
      document.getElementById('stack-text').textContent = lines.length ? lines.join('\n') : 'the thread has ended';
    });
  }
  document.querySelector('#threads-table tbody').addEventListener('click', function (e) {
    var tr = e.target.closest('tr');
    if (tr && tr.getAttribute('data-thread') !== null) showStack(tr.getAttribute('data-thread'), tr.getAttribute('data-thread-id'));
  });

  function updateDeadlocks(doc) {
    var banner = document.getElementById('deadlock-banner');
    var cycles = doc.deadlocks || [];
    banner.hidden = cycles.length === 0;
    banner.textContent = cycles.map(function (c, i) {
      return 'Deadlock ' + (i + 1) + ': ' + c.cycle.map(function (l) {
        return l.thread + ' waits for ' + l.lock + ' held by ' + l.owner;
      }).join('; ');
    }).join('\n');
  }

  function updateTop(doc) {
    var body = document.querySelector('#top-table tbody');
    var frag = document.createDocumentFragment();
    (doc.threads || []).forEach(function (t) {
      var tr = el('tr');
      tr.setAttribute('data-thread', t.name);
      tr.appendChild(el('td', t.name));
      tr.appendChild(el('td', Number(t.cpuPercent).toFixed(1), 'num'));
      tr.appendChild(el('td', displayState(t.state), 'state'));
      tr.appendChild(el('td', (t.topFrames || [])[0] || ''));
      frag.appendChild(tr);
    });
    body.replaceChildren(frag);
    document.getElementById('top-summary').textContent = doc.vmCpuPercent === null || doc.vmCpuPercent === undefined ? ''
      : 'the VM used ' + Number(doc.vmCpuPercent).toFixed(1) + '% of one core; from ' + doc.source;
  }

  function updateThreads(doc) {
    threads = doc.threads || [];
    var select = document.getElementById('thread-state');
    var have = {};
    Array.prototype.forEach.call(select.options, function (o) { have[o.value] = true; });
    threads.forEach(function (t) {
      if (!have[t.state]) { have[t.state] = true; var o = el('option', displayState(t.state)); o.value = t.state; select.appendChild(o); }
    });
    renderThreads();
  }

  function updateProcess(doc) {
    function size(v) { return v === null || v === undefined ? 'not available' : bytes(v); }
    // The names and order of the client's process table.
    var rows = [['CPU time (user + system)', doc.cpuTimeNanos === null ? 'not available' : (doc.cpuTimeNanos / 1e9).toFixed(2) + ' s'],
                ['virtual size', size(doc.virtualMemoryBytes)],
                ['virtual size less shared pages', size(doc.privateMemoryBytes)],
                ['resident set size', size(doc.physicalMemoryBytes)],
                ['\u00a0\u00a0anonymous (RssAnon)', size(doc.residentAnonymousBytes)],
                ['\u00a0\u00a0file-backed (RssFile)', size(doc.residentFileBytes)],
                ['\u00a0\u00a0shared memory (RssShmem)', size(doc.residentSharedMemoryBytes)],
                ['heap used', size(doc.heapUsedBytes)],
                ['heap committed', size(doc.heapCommittedBytes)],
                ['heap maximum', size(doc.heapMaxBytes)],
                ['non-heap used', size(doc.nonHeapUsedBytes)],
                ['non-heap committed', size(doc.nonHeapCommittedBytes)],
                ['free memory of the machine (MemFree)', size(doc.freePhysicalMemoryBytes)]];
    var body = document.querySelector('#process-table tbody');
    var frag = document.createDocumentFragment();
    rows.forEach(function (r) { var tr = el('tr'); tr.appendChild(el('td', r[0])); tr.appendChild(el('td', r[1], 'num')); frag.appendChild(tr); });
    body.replaceChildren(frag);
  }

  // The vendor extension's categories come with four counters as the VM keeps them. Without it the
  // server sends the report of `counters --json`: its source, the names of its counters (bytes, or
  // a count) and a note; a counter the source lacks is -1, a category's first link its parent.
  var COUNTER_HEADS = ['Counter 1', 'Counter 2', 'Counter 3', 'Counter 4'];
  function counterHead(name) { return name.charAt(0) + name.slice(1).toLowerCase(); }
  function counterFigure(v, name) { return v < 0 ? '-' : name === 'COUNT' ? count(v) : bytes(v); }
  function categoryDepth(cats, c) {
    var d = 0;
    for (var p = c.link1; p >= 0 && p < cats.length && d < cats.length; p = cats[p].link1) d++;
    return d;
  }

  function updateCounters(r) {
    var msg = document.getElementById('counters-message');
    var source = document.getElementById('counters-source');
    var body = document.querySelector('#counters-table tbody');
    if (r.status !== 200) {
      msg.textContent = (r.body && r.body.error) || 'not available';
      source.textContent = '';
      body.replaceChildren();
      document.getElementById('counters-table').hidden = true;
      return;
    }
    var report = r.body.counterNames ? r.body : null;
    var names = report ? report.counterNames : null;
    msg.textContent = report && report.note ? report.note : '';
    source.textContent = report ? 'source: ' + report.sourceText : '';
    document.querySelectorAll('#counters-table thead th.num').forEach(function (th, k) {
      th.textContent = names ? counterHead(names[k]) : COUNTER_HEADS[k];
    });
    document.getElementById('counters-table').hidden = false;
    var cats = r.body.categories;
    var frag = document.createDocumentFragment();
    cats.forEach(function (c) {
      var tr = el('tr');
      tr.setAttribute('data-category', c.name);
      var name = el('td', c.name);
      if (report) name.style.paddingLeft = (0.4 + 1.2 * categoryDepth(cats, c)) + 'em';
      tr.appendChild(name);
      [c.counter1, c.counter2, c.counter3, c.counter4].forEach(function (v, k) {
        tr.appendChild(el('td', report ? counterFigure(v, names[k]) : count(v), 'num'));
      });
      frag.appendChild(tr);
    });
    body.replaceChildren(frag);
  }

  // ---- status -------------------------------------------------------------
  var STATUS_CLASS = { LIVE: 'live', STARTING: 'starting', NOT_ANSWERING: 'not-answering', EXITED: 'exited' };
  function showStatus() {
    var box = document.getElementById('status');
    var cls, text;
    if (lost) { cls = 'lost'; text = 'lost contact with the lumivane server: it has stopped (the target VM may have exited)'; }
    else if (!status) { cls = 'starting'; text = 'waiting for the server'; }
    else { cls = STATUS_CLASS[status.state] || 'starting'; text = status.message; }
    box.className = 'status ' + cls;
    box.textContent = text;
    box.setAttribute('data-state', lost ? 'LOST' : status ? status.state : 'STARTING');
    document.body.classList.toggle('stale', lost || (status && (status.state === 'EXITED' || status.state === 'NOT_ANSWERING')));
    if (status) {
      document.getElementById('vm').textContent = 'VM ' + status.pid;
      document.title = 'lumivane: VM ' + status.pid;
      if (status.lastHistogramPauseMillis >= 0) {
        document.getElementById('histogram-note').textContent = 'takes a class histogram: the application stops while the heap is walked'
          + ' (last pause ' + count(status.lastHistogramPauseMillis) + ' ms)';
      }
      var sw = document.getElementById('lock-switch');
      if (!switching) sw.checked = status.lockSampling;
      document.getElementById('lock-message').textContent = status.lockMessage ? status.lockMessage : '';
      showLockParts(status.lockSampling);
    }
  }

  // The lock plots and table show while lock sampling is on; the table only once the source gives rows.
  function showLockParts(on) {
    ['plot-locks', 'plot-lock-time'].forEach(function (id) {
      var section = document.getElementById(id);
      var wasHidden = section.hidden;
      section.hidden = !on;
      if (wasHidden && on) drawPlot(id);
    });
    if (!on) document.getElementById('locks-section').hidden = true;
  }

  function updateLocks(r) {
    if (r.status !== 200 || !r.body) return;
    var section = document.getElementById('locks-section');
    var rows = r.body.locks || [];
    section.hidden = !(status && status.lockSampling) || !r.body.source;
    if (section.hidden) return;
    document.getElementById('locks-summary').textContent = 'since lock sampling was switched on; ' + r.body.source
      + ', threshold ' + duration(r.body.thresholdNanos) + '; one row per lock class and site';
    var frag = document.createDocumentFragment();
    rows.forEach(function (l) {
      var tr = el('tr');
      tr.setAttribute('data-class', l.className);
      tr.setAttribute('data-site', l.site || '');
      tr.appendChild(el('td', l.className));
      tr.appendChild(el('td', l.site || ''));
      tr.appendChild(el('td', count(l.events), 'num'));
      tr.appendChild(el('td', duration(l.totalWaitNanos), 'num'));
      tr.appendChild(el('td', duration(l.longestWaitNanos), 'num'));
      tr.appendChild(el('td', (l.heldBy || []).map(function (n) { return n.name + ' (' + count(n.count) + ')'; }).join(', ')));
      frag.appendChild(tr);
    });
    document.querySelector('#locks-table tbody').replaceChildren(frag);
  }

  function pollStatus() {
    api('api/status').then(function (r) {
      lost = false;
      if (r.status === 200) {
        status = r.body;
        capacity = Math.max(2, Math.floor(status.historyMinutes * 60000 / status.intervalMillis));
      }
      showStatus();
    }, function () { lost = true; showStatus(); })
      .then(function () { setTimeout(pollStatus, status ? Math.max(250, status.intervalMillis / 2) : 500); });
  }

  var tick = 0;
  function pollData() {
    var done = api('api/history?since=' + lastTime).then(function (r) {
      if (r.status === 200) { append(r.body); drawAll(); }
    });
    var t = api('api/threads').then(function (r) { if (r.status === 200) { updateThreads(r.body); updateDeadlocks(r.body); } });
    var p = api('api/process').then(function (r) { if (r.status === 200) updateProcess(r.body); });
    var c = tick++ % 5 === 0 ? api('api/counters').then(updateCounters) : null;
    var l = status && status.lockSampling ? api('api/locks').then(updateLocks) : null;
    var top = api('api/top').then(function (r) { if (r.status === 200) updateTop(r.body); });
    Promise.all([done, t, p, c, l, top]).then(function () {
      if (!window.lumivaneFirstDraw && h.times.length) window.lumivaneFirstDraw = performance.now();
    }, function () { lost = true; showStatus(); })
      .then(function () { setTimeout(pollData, status ? status.intervalMillis : 1000); });
  }

  // ---- controls -----------------------------------------------------------
  var switching = false;
  document.getElementById('lock-switch').addEventListener('change', function (e) {
    var on = e.target.checked;
    switching = true;
    api('api/locks?on=' + on, 'POST').then(function (r) {
      switching = false;
      e.target.checked = !!(r.body && r.body.on);
      document.getElementById('lock-message').textContent = r.body && r.body.error ? 'lock sampling: ' + r.body.error : '';
      showLockParts(e.target.checked);
    }, function () { switching = false; });
  });

  document.getElementById('histogram-button').addEventListener('click', function () {
    var b = document.getElementById('histogram-button');
    b.disabled = true;
    b.textContent = 'Walking the heap (the application is stopped)…';
    api('api/histogram', 'POST').then(function (r) {
      b.disabled = false;
      b.textContent = 'Top classes of the heap';
      var section = document.getElementById('histogram-section');
      section.hidden = false;
      var body = document.querySelector('#histogram-table tbody');
      if (r.status !== 200) {
        document.getElementById('histogram-summary').textContent = (r.body && r.body.error) || 'failed';
        body.replaceChildren();
        return;
      }
      var hg = r.body;
      document.getElementById('histogram-summary').textContent = 'top ' + hg.classes.length + ' of ' + count(hg.classCount) + ' classes, '
        + count(hg.totalObjects) + ' objects, ' + bytes(hg.totalBytes) + '; the application stopped for ' + count(hg.pauseMillis) + ' ms';
      document.getElementById('histogram-note').textContent = 'takes a class histogram: the application stops while the heap is walked'
        + ' (last pause ' + count(hg.pauseMillis) + ' ms)';
      var frag = document.createDocumentFragment();
      hg.classes.forEach(function (c, i) {
        var tr = el('tr');
        tr.setAttribute('data-class', c.className);
        tr.appendChild(el('td', String(i + 1), 'num'));
        tr.appendChild(el('td', c.className));
        tr.appendChild(el('td', count(c.count), 'num'));
        tr.appendChild(el('td', bytes(c.bytes), 'num'));
        frag.appendChild(tr);
      });
      body.replaceChildren(frag);
    }, function () { b.disabled = false; b.textContent = 'Top classes of the heap'; lost = true; showStatus(); });
  });

  document.getElementById('profile-button').addEventListener('click', function () {
    var b = document.getElementById('profile-button');
    b.disabled = true;
    b.textContent = 'Profiling for 10 s…';
    api('api/profile?seconds=10', 'POST').then(function (r) {
      b.disabled = false;
      b.textContent = 'Profile CPU (10 s)';
      document.getElementById('profile-section').hidden = false;
      if (r.status !== 200) {
        document.getElementById('profile-summary').textContent = (r.body && r.body.error) || 'failed';
        return;
      }
      var pf = r.body;
      document.getElementById('profile-summary').textContent = count(pf.samples) + ' samples over '
        + (pf.intervalNanos / 1e9).toFixed(1) + ' s, from ' + pf.source;
      var stacks = pf.stacks.map(function (st) { return [st.weight].concat(st.frames); });
      window.lumivaneFlame = lvFlame(document.getElementById('flame'), { unit: pf.unit, frames: pf.frames, stacks: stacks });
    }, function () { b.disabled = false; b.textContent = 'Profile CPU (10 s)'; lost = true; showStatus(); });
  });

  document.getElementById('thread-filter').addEventListener('input', renderThreads);
  document.getElementById('thread-state').addEventListener('change', renderThreads);

  pollStatus();
  pollData();
})();
