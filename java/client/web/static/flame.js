// A small flame graph renderer on a canvas: each stack's frames from the root
// at the top down to the leaf, widths by weight. Hover names a frame with its
// weight and share, a click zooms into it, the search box marks every frame
// whose name contains the text and says their share. Only frames at least a
// fraction of a pixel wide are visited, so 50 000 distinct stacks draw fast.
// Input: lvFlame(container, {title, unit, frames: [names], stacks: [[weight, id, id, ...], ...]}).
(function () {
  'use strict';
  var ROW = 17;

  function build(data) {
    var root = {name: 'all', value: 0, children: null, parent: null, depth: 0};
    var frames = data.frames;
    for (var s = 0; s < data.stacks.length; s++) {
      var st = data.stacks[s];
      var w = st[0];
      var node = root;
      node.value += w;
      for (var k = 1; k < st.length; k++) {
        var id = st[k];
        if (node.children === null) node.children = new Map();
        var child = node.children.get(id);
        if (child === undefined) {
          child = {name: frames[id], value: 0, children: null, parent: node, depth: node.depth + 1};
          node.children.set(id, child);
        }
        child.value += w;
        node = child;
      }
    }
    var depth = 0;
    (function sortAll(n) {
      if (n.depth > depth) depth = n.depth;
      if (n.children === null) { n.list = []; return; }
      n.list = Array.from(n.children.values()).sort(function (a, b) { return b.value - a.value; });
      n.children = null;
      for (var i = 0; i < n.list.length; i++) sortAll(n.list[i]);
    })(root);
    root.maxDepth = depth;
    return root;
  }

  function hue(name) {
    var h = 0;
    for (var i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) | 0;
    return h;
  }

  function color(name) {
    var h = hue(name);
    var java = name.indexOf('java.') === 0 || name.indexOf('jdk.') === 0 || name.indexOf('sun.') === 0;
    var r = 205 + (h & 31), g = (java ? 150 : 90) + ((h >> 5) & 63), b = 40 + ((h >> 11) & 40);
    return 'rgb(' + r + ',' + g + ',' + b + ')';
  }

  function format(v, unit) {
    if (unit === 'bytes') {
      var u = ['B', 'KiB', 'MiB', 'GiB', 'TiB'], i = 0;
      while (v >= 1024 && i < u.length - 1) { v /= 1024; i++; }
      return (i === 0 ? v : v.toFixed(1)) + ' ' + u[i];
    }
    if (unit === 'nanoseconds') return (v / 1e6).toFixed(1) + ' ms';
    return v.toLocaleString('en') + ' samples';
  }

  window.lvFlame = function (container, data) {
    var root = build(data);
    container.innerHTML = '';
    var bar = document.createElement('div');
    bar.className = 'lv-flame-bar';
    var reset = document.createElement('button');
    reset.textContent = 'Reset zoom';
    var search = document.createElement('input');
    search.type = 'search';
    search.placeholder = 'Search frames';
    var matched = document.createElement('span');
    matched.className = 'lv-flame-matched';
    bar.appendChild(reset);
    bar.appendChild(search);
    bar.appendChild(matched);
    var canvas = document.createElement('canvas');
    canvas.style.display = 'block';
    canvas.style.width = '100%';
    var tip = document.createElement('div');
    tip.className = 'lv-flame-tip';
    tip.style.cssText = 'position:fixed;display:none;pointer-events:none;background:#fffbe6;border:1px solid #999;' +
      'padding:3px 6px;font:12px sans-serif;max-width:60em;word-break:break-all;z-index:10';
    container.appendChild(bar);
    container.appendChild(canvas);
    document.body.appendChild(tip);

    var state = {zoom: root, term: '', drawn: [], rows: []};
    var api = {root: root, state: state, redraw: draw, zoom: function (n) { state.zoom = n; draw(); }};

    function draw() {
      var width = Math.max(100, container.clientWidth);
      var ratio = window.devicePixelRatio || 1;
      var height = (root.maxDepth + 1) * ROW + 2;
      canvas.width = width * ratio;
      canvas.height = height * ratio;
      canvas.style.height = height + 'px';
      var ctx = canvas.getContext('2d');
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, width, height);
      ctx.font = '11px sans-serif';
      ctx.textBaseline = 'middle';
      state.drawn = [];
      state.rows = [];
      var term = state.term, match = 0;
      var zoom = state.zoom;
      // The zoomed frame's ancestors, full width above it.
      var chain = [];
      for (var a = zoom.parent; a !== null; a = a.parent) chain.unshift(a);
      for (var c = 0; c < chain.length; c++) box(ctx, chain[c], 0, width, chain[c].depth, true);
      var scale = width / zoom.value;
      function visit(n, x) {
        var w = n.value * scale;
        box(ctx, n, x, w, n.depth, false);
        if (term && n.name.indexOf(term) >= 0) { match += n.value; return countless(n, x); }
        descend(n, x);
      }
      function countless(n, x) { descend(n, x, true); }
      function descend(n, x, counted) {
        var cx = x;
        for (var i = 0; i < n.list.length; i++) {
          var ch = n.list[i];
          var cw = ch.value * scale;
          if (cw < 0.3) break;  // sorted by weight: the rest are narrower still
          if (counted) { box(ctx, ch, cx, cw, ch.depth, false); descend(ch, cx, true); } else visit(ch, cx);
          cx += cw;
        }
      }
      visit(zoom, 0);
      matched.textContent = term ? 'matched: ' + (100 * match / root.value).toFixed(1) + '% of all' : '';
      api.matchedShare = term ? match / root.value : 0;
    }

    function box(ctx, n, x, w, depth, faded) {
      var y = depth * ROW;
      var hit = state.term && n.name.indexOf(state.term) >= 0;
      ctx.fillStyle = hit ? 'rgb(230,0,230)' : faded ? '#ddd' : color(n.name);
      ctx.fillRect(x, y, Math.max(0.5, w - 0.5), ROW - 1);
      if (w > 28) {
        ctx.fillStyle = '#000';
        var label = n.name, max = Math.floor((w - 6) / 6.2);
        if (label.length > max) label = label.substring(0, Math.max(0, max - 2)) + '..';
        ctx.fillText(label, x + 3, y + ROW / 2);
      }
      var rec = {node: n, name: n.name, x: x, y: y, w: w, value: n.value};
      state.drawn.push(rec);
      (state.rows[depth] = state.rows[depth] || []).push(rec);
    }

    function at(ev) {
      var r = canvas.getBoundingClientRect();
      var x = ev.clientX - r.left, row = Math.floor((ev.clientY - r.top) / ROW);
      var list = state.rows[row] || [];
      for (var i = 0; i < list.length; i++) if (x >= list[i].x && x < list[i].x + list[i].w) return list[i];
      return null;
    }

    canvas.addEventListener('mousemove', function (ev) {
      var rec = at(ev);
      if (!rec) { tip.style.display = 'none'; return; }
      tip.textContent = rec.name + ': ' + format(rec.value, data.unit) + ' (' +
        (100 * rec.value / root.value).toFixed(2) + '%)';
      tip.style.left = Math.min(ev.clientX + 12, window.innerWidth - 300) + 'px';
      tip.style.top = (ev.clientY + 14) + 'px';
      tip.style.display = 'block';
    });
    canvas.addEventListener('mouseleave', function () { tip.style.display = 'none'; });
    canvas.addEventListener('click', function (ev) {
      var rec = at(ev);
      if (rec) { state.zoom = rec.node; draw(); }
    });
    reset.addEventListener('click', function () { state.zoom = root; draw(); });
    search.addEventListener('input', function () { state.term = search.value; draw(); });
    window.addEventListener('resize', draw);
    draw();
    return api;
  };
})();
