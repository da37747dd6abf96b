// The host's remote: the round as /live sends it (the room's one screen model, round.screen),
// and the host's commands to /host/command with the code from this page's fragment. The code
// goes in a header only: never in an address, a cookie or storage.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const code = location.hash.length > 1 ? location.hash.slice(1) : "";
  if (!/^[0-9a-f]{32}$/.test(code)) {
    $("no-code").hidden = false;
    return;
  }
  $("remote").hidden = false;
  let round = null;
  let deadline = null;
  let busy = false;

  function say(text, refused) {
    $("status").textContent = text;
    $("status").classList.toggle("refused", refused);
  }

  function item(text, className) {
    const li = document.createElement("li");
    li.textContent = text;
    if (className) li.className = className;
    return li;
  }

  function showClock() {
    $("clock").textContent =
      deadline === null ? "" : String(Math.ceil(Math.max(0, deadline - performance.now()) / 1000));
  }

  function show(r) {
    round = r;
    const s = r.screen;
    const q = r.question;
    $("number").textContent = String(q.number);
    $("headline").textContent = s.headline;
    $("answering-team").textContent = s.answering;
    deadline = q.clockLeftMs === null ? null : performance.now() + q.clockLeftMs;
    showClock();
    $("fault").hidden = s.fault === "";
    $("fault").textContent = s.fault;
    const rows = $("rows");
    rows.replaceChildren(...s.rows.map((row) => {
      const mark = row.right ? " ✓" : row.wrong ? " ✗" : row.answering ? " ◀" : "";
      return item(row.name + "  " + row.time + mark,
                  row.right ? "right" : row.wrong ? "wrong" : row.answering ? "answering" : "");
    }));
    $("standings-title").textContent = s.scoresTitle;
    $("standings").replaceChildren(...s.scores.map((sc) =>
      item(sc.team + ": " + sc.total, sc.leader ? "leader" : "")));
    const teams = $("correct-team");
    const names = s.scores.map((sc) => sc.team);
    for (const p of r.places) if (!names.includes(p.team)) names.push(p.team);
    const chosen = teams.value;
    if (teams.options.length !== names.length ||
        names.some((n, i) => teams.options[i].value !== n)) {
      teams.replaceChildren(...names.map((n) => {
        const o = document.createElement("option");
        o.value = n;
        o.textContent = n;
        return o;
      }));
      if (names.includes(chosen)) teams.value = chosen;
    }
    $("open").disabled = q.state !== "closed";
    $("right").disabled = q.state !== "answering";
    $("wrong").disabled = q.state !== "answering";
  }

  // A command names the question as this page showed it: one that crossed another (the
  // host's key, a press) is refused, with the reason, and never applies twice.
  async function send(command, extra) {
    if (round === null || busy) return;
    const q = round.question;
    const body = Object.assign({
      command: command,
      question: q.number,
      state: q.state,
      answering: q.answering,
      scoreboard: q.scoreboard,
    }, extra || {});
    busy = true;
    try {
      const answer = await fetch("/host/command", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zebbo-Token": code },
        body: JSON.stringify(body),
        credentials: "omit",
        referrerPolicy: "no-referrer",
        cache: "no-store",
      });
      const json = await answer.json().catch(() => ({ message: answer.statusText }));
      say(json.message || "", !answer.ok);
    } catch (e) {
      say("no answer from the program", true);
    } finally {
      busy = false;
    }
  }

  for (const name of ["open", "right", "wrong", "undo", "next", "scores"])
    $(name).addEventListener("click", () => send(name));
  $("correct").addEventListener("submit", (event) => {
    event.preventDefault();
    const points = Number($("correct-points").value);
    if (!Number.isInteger(points) || points === 0) {
      say("a correction needs whole points, not 0", true);
      return;
    }
    send("correct", { team: $("correct-team").value, points: points });
  });

  function connect() {
    const socket = new WebSocket("ws://" + location.host + "/live");
    socket.onopen = () => { $("offline").hidden = true; };
    socket.onmessage = (event) => show(JSON.parse(event.data));
    socket.onclose = () => {
      $("offline").hidden = false;
      setTimeout(connect, 1000);
    };
  }
  setInterval(showClock, 200);
  connect();
})();
