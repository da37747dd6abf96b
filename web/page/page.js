// The room's page: shows the round as /live sends it (the same JSON as /round.json). Text is
// only ever set as text: team names are never markup.
"use strict";
(function () {
  if (new URLSearchParams(location.search).get("overlay") === "1")
    document.documentElement.classList.add("overlay");

  const $ = (id) => document.getElementById(id);
  let deadline = null;  // the answer clock's end, on performance.now()

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function cell(className, text) {
    const span = document.createElement("span");
    span.className = className;
    span.textContent = text;
    return span;
  }

  // The first team's name on one line in its box, as large as the box allows: a long name
  // gets a smaller font, never a cut.
  function fit(element) {
    element.style.fontSize = "";
    let size = parseFloat(getComputedStyle(element).fontSize);
    while (element.scrollWidth > element.clientWidth && size > 10) {
      size = Math.floor(size * 0.92);
      element.style.fontSize = size + "px";
    }
  }

  function showClock() {
    const clock = $("clock");
    if (deadline === null) {
      clock.hidden = true;
      return;
    }
    const left = Math.max(0, deadline - performance.now());
    clock.hidden = false;
    setText(clock, String(Math.ceil(left / 1000)));  // whole seconds, rounded up
  }

  function show(round) {
    const words = round.words;
    document.documentElement.lang = round.language;
    $("fault").hidden = !round.bus.fault;
    setText($("fault"), words.fault);
    setText($("question"), words.question);
    const status = $("status");
    setText(status, words.status);
    status.classList.toggle("ready", round.bus.ready);

    const presses = round.places.filter((p) => !p.falseStart);
    $("rest").hidden = presses.length > 0;
    $("ranking").hidden = presses.length === 0;
    if (presses.length > 0) {
      setText($("first-name"), presses[0].team);
      setText($("first-mark"), presses[0].tie ? words.tie : "");
      $("first-name").classList.toggle("wrong", presses[0].answeredWrong);
    }
    const rows = $("rows");
    rows.classList.toggle("marked", presses.slice(1).some((p) => p.tie));
    rows.replaceChildren(...presses.slice(1).map((p) => {
      const li = document.createElement("li");
      if (p.answeredWrong) li.className = "wrong";
      li.append(cell("place", p.place + ":"), cell("name", p.team), cell("time", p.time),
                cell("mark", p.tie ? words.tie : ""));
      return li;
    }));
    setText($("false-starts"), round.falseStarts.length === 0 ? ""
            : words.falseStart + ": " + round.falseStarts.join(" \u00b7 "));

    const q = round.question;
    deadline = q.clockRuns && q.clockLeftMs !== null ? performance.now() + q.clockLeftMs : null;
    showClock();

    $("scores").hidden = round.scores.length === 0;
    setText($("scores-title"), words.scores);
    const best = round.scores.length > 0 ? round.scores[0].total : 0;
    $("score-rows").replaceChildren(...round.scores.map((s) => {
      const li = document.createElement("li");
      if (s.total === best) li.className = "leader";
      li.append(cell("team", s.team), cell("total", String(s.total)));
      return li;
    }));
    if (presses.length > 0) fit($("first-name"));  // once the scores have taken their room
  }

  function connect() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    const socket = new WebSocket(scheme + location.host + "/live");
    socket.onopen = () => { $("offline").hidden = true; };
    socket.onmessage = (event) => {
      try {
        show(JSON.parse(event.data));
      } catch (e) {
        console.error(e);
      }
    };
    socket.onclose = () => {
      $("offline").hidden = false;
      setTimeout(connect, 1000);
    };
  }

  window.addEventListener("resize", () => fit($("first-name")));
  setInterval(showClock, 200);
  connect();
})();
