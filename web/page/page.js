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

  // Everything shown comes from round.screen, the one model every screen of the program
  // renders: the page decides nothing of its own.
  function show(round) {
    const screen = round.screen;
    const words = round.words;
    document.documentElement.lang = round.language;
    $("fault").hidden = screen.fault === "";
    setText($("fault"), screen.fault);
    setText($("number"), screen.round > 0 ? screen.question + " \u00b7 " + screen.roundName
                                          : screen.question);
    setText($("question"), screen.headline);
    const status = $("status");
    setText(status, screen.rest);
    status.classList.toggle("ready", screen.ready);

    $("rest").hidden = screen.stage !== "rest";
    $("ranking").hidden = screen.stage !== "ranking";
    $("scores").hidden = screen.stage !== "scores";
    $("roll-call").hidden = screen.stage !== "roll-call";

    const rows = screen.rows;
    const clockText = screen.clock === null || screen.clock === undefined ? "" : screen.clock;
    if (rows.length > 0) {
      const first = rows[0];
      setText($("first-name"), first.name);
      setText($("first-mark"), first.tie ? words.tie : "");
      $("first-name").classList.toggle("wrong", first.wrong);
      $("first").classList.toggle("answering", first.answering);
    }
    const list = $("rows");
    list.classList.toggle("marked", rows.slice(1).some((r) => r.tie || r.answering));
    list.replaceChildren(...rows.slice(1).map((r) => {
      const li = document.createElement("li");
      if (r.wrong) li.classList.add("wrong");
      if (r.answering) li.classList.add("answering");
      li.append(cell("place", r.place + ":"), cell("name", r.name), cell("time", r.time),
                cell("mark", r.answering && clockText !== "" ? clockText
                                                            : r.tie ? words.tie : ""));
      return li;
    }));
    setText($("false-starts"), screen.notices.join("   "));

    // The clock beside the first team when it answers; beside another, in its row.
    const q = round.question;
    const firstAnswers = rows.length > 0 && rows[0].answering;
    deadline = firstAnswers && q.clockRuns && q.clockLeftMs !== null
                   ? performance.now() + q.clockLeftMs : null;
    showClock();

    setText($("scores-title"), screen.scoresTitle);
    $("score-rows").replaceChildren(...screen.scores.map((s) => {
      const li = document.createElement("li");
      if (s.leader) li.className = "leader";
      li.append(cell("team", s.team), cell("joker", s.joker ? screen.joker : ""));
      if (screen.round > 0) li.append(cell("round", String(s.roundPoints)));
      li.append(cell("total", String(s.total)));
      return li;
    }));
    setText($("roll-call-heading"), screen.rollCallHeading);
    $("roll-call-lines").replaceChildren(...screen.rollCallLines.map((line) => {
      const li = document.createElement("li");
      li.textContent = line;
      return li;
    }));
    if (rows.length > 0) fit($("first-name"));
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
