"""Scenario 3: the PostgreSQL postmaster is killed with SIGKILL at random
moments while articles with tags are added and edited through the
administration; the cluster is started again after each kill.

Every write that the server answered with its redirect must be there
afterwards, and no article may be half written: its title and its tag links
must be those of one single write. A write that failed may or may not have
been committed (the commit can succeed while its answer is lost), so each
article may end in the state of its last answered write or of any write
tried after that one."""

import random
import threading
import time
from dataclasses import dataclass, field

import client
from report import Report, latency_line, ms

KILLS = 20
WRITERS = 3
EDITS_PER_ARTICLE = 3
PREFIX = "soak-crash-"


@dataclass
class Attempt:
    title: str
    tags: frozenset
    confirmed: bool  # answered with the redirect to /admin
    reply: client.Reply = None


@dataclass
class Article:
    url: str
    attempts: list = field(default_factory=list)

    def acceptable(self):
        """States the article may be in: None stands for absent."""
        last = max((i for i, a in enumerate(self.attempts) if a.confirmed), default=None)
        if last is None:
            return {None} | {(a.title, a.tags) for a in self.attempts}
        return {(a.title, a.tags) for a in self.attempts[last:]}


class Writer(threading.Thread):
    def __init__(self, index, env, cookie, tag_ids, stop_event, seed, run_tag):
        super().__init__(daemon=True)
        self.index, self.env, self.tag_ids = index, env, tag_ids
        self.client = client.Client(env.port, cookie=cookie, timeout=60.0)
        self.stop_event = stop_event
        self.random = random.Random(seed)
        self.run_tag = run_tag
        self.articles = []

    def form(self, url, title, tags):
        fields = [("title", title), ("image", "/images/soak.svg"), ("url", url),
                  ("text", f"<p>{title}</p>"), ("preview_text", title),
                  ("meta_keywords", "soak"), ("meta_description", title),
                  ("is_active", "true"), ("publish_time", "2024-05-01")]
        return fields + [("tag", str(t)) for t in sorted(tags)]

    def pick_tags(self):
        how_many = self.random.randint(1, len(self.tag_ids))
        return frozenset(self.random.sample(self.tag_ids, how_many))

    def write(self, article, path, title, tags):
        reply = self.client.post(path, self.form(article.url, title, tags), kind="write")
        confirmed = reply.status == 302 and reply.location == "/admin"
        article.attempts.append(Attempt(title, tags, confirmed, reply))
        return confirmed

    def article_id(self, url):
        """The id of a stored article, looked up as the database comes back."""
        limit = time.monotonic() + 60
        while time.monotonic() < limit:
            try:
                found = self.env.cluster.psql(f"SELECT id FROM article WHERE url = '{url}'",
                                              self.env.db, timeout=10).strip()
                return int(found) if found else None
            except Exception:  # the cluster is down for the moment
                time.sleep(0.2)
        return None

    def run(self):
        n = 0
        while not self.stop_event.is_set():
            article = Article(f"{PREFIX}{self.run_tag}-w{self.index}-{n}")
            self.articles.append(article)
            n += 1
            self.write(article, "/admin/article/add", f"{article.url} v0", self.pick_tags())
            article_id = self.article_id(article.url)
            if article_id is None:
                continue
            for version in range(1, EDITS_PER_ARTICLE + 1):
                if self.stop_event.is_set():
                    break
                self.write(article, f"/admin/article/edit/{article_id}",
                           f"{article.url} v{version}", self.pick_tags())


def stored_articles(env, run_tag):
    """url -> (title, frozenset of tag ids) of every article this scenario wrote."""
    rows = env.cluster.psql(
        "SELECT a.url, a.title, coalesce(string_agg(at.tag_id::text, ',' ORDER BY at.tag_id), '') "
        "FROM article a LEFT JOIN article_tag at ON at.article_id = a.id "
        f"WHERE a.url LIKE '{PREFIX}{run_tag}-%' GROUP BY a.id, a.url, a.title", env.db)
    stored = {}
    for line in rows.splitlines():
        url, title, tags = line.split("|")
        stored[url] = (title, frozenset(int(t) for t in tags.split(",") if t))
    return stored


def count(env, sql):
    return int(env.cluster.psql(sql, env.db).strip())


def run(env, quick):
    kills = KILLS if not quick else 5
    report = Report(f"3. kill -9 of the postmaster, {kills} times, while articles are written")
    cluster = env.cluster
    tag_ids = [int(t) for t in cluster.psql("SELECT id FROM tag ORDER BY id", env.db).split()]
    cookie = client.sign_in(env.port, env.admin_user, env.admin_password)
    stop_event = threading.Event()
    rng = random.Random(20240501)
    # Articles of an earlier run in the same database keep their URLs.
    run_tag = f"{int(time.time())}"
    writers = [Writer(i, env, cookie, tag_ids, stop_event, rng.random(), run_tag)
               for i in range(WRITERS)]
    for w in writers:
        w.start()

    downs, orphan_waits, starts = [], [], []
    for _ in range(kills):
        time.sleep(rng.uniform(0.3, 2.0))
        killed_at = time.monotonic()
        postmaster = cluster.kill_postmaster()
        orphan_waits.append(cluster.wait_all_gone(postmaster))
        time.sleep(rng.uniform(0.0, 1.0))
        cluster.start()
        starts.append(time.monotonic())
        downs.append(starts[-1] - killed_at)
    time.sleep(3.0)
    stop_event.set()
    for w in writers:
        w.join(120)
    stuck = [w.index for w in writers if w.is_alive()]

    articles = [a for w in writers for a in w.articles]
    attempts = [t for a in articles for t in a.attempts]
    confirmed = [t for t in attempts if t.confirmed]
    failed = [t for t in attempts if not t.confirmed]
    no_answer = [t for t in failed if t.reply.status == 0]
    not_error_page = [t for t in failed if t.reply.status and not t.reply.internal_error_page]

    stored = stored_articles(env, run_tag)
    lost, half, unexplained = [], [], []
    for article in articles:
        state = stored.get(article.url)
        if state in article.acceptable():
            continue
        whole_writes = {(a.title, a.tags) for a in article.attempts}
        if state is None or state in whole_writes:
            lost.append(article.url)  # gone, or an older write than the last answered one
        elif state[0] in {a.title for a in article.attempts}:
            half.append(article.url)  # the title of one write with other links
        else:
            unexplained.append(article.url)
    orphan_links = count(env, "SELECT count(*) FROM article_tag at LEFT JOIN article a "
                              "ON a.id = at.article_id WHERE a.id IS NULL")
    no_links = count(env, "SELECT count(*) FROM article a "
                          f"WHERE a.url LIKE '{PREFIX}{run_tag}-%' AND NOT EXISTS "
                          "(SELECT 1 FROM article_tag at WHERE at.article_id = a.id)")

    # How soon after each start the next write went through.
    confirmed_ends = sorted(t.reply.ended for t in confirmed)
    resumed = []
    for start in starts:
        later = [e for e in confirmed_ends if e > start]
        if later:
            resumed.append(later[0] - start)

    report.figure("kills / database down per kill", f"{len(downs)} / "
                  f"{min(downs):.2f}-{max(downs):.2f} s" if downs else "0")
    report.figure("orphaned backends gone after", f"max {max(orphan_waits, default=0):.2f} s")
    report.figure("articles / writes", f"{len(articles)} / {len(attempts)} "
                  f"({len(confirmed)} answered 302, {len(failed)} failed, "
                  f"{len(no_answer)} without an answer)")
    statuses = {}
    for t in failed:
        statuses[t.reply.status] = statuses.get(t.reply.status, 0) + 1
    report.figure("failed writes by status",
                  ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items())) or "none")
    for t in not_error_page[:3]:
        title = t.reply.body.split("<title>", 1)[-1].split("</title>", 1)[0][:80]
        report.note(f"status {t.reply.status} for POST {t.reply.path}: {title!r} {t.reply.error}")
    report.figure("write latency", latency_line([t.reply.seconds for t in attempts]))
    report.figure("failed write latency", latency_line([t.reply.seconds for t in failed]))
    report.figure("first answered write after each start",
                  f"max {max(resumed):.2f} s, mean {sum(resumed) / len(resumed):.2f} s"
                  if resumed else "none")
    report.figure("stored articles of this run", len(stored))
    for name, urls in (("lost", lost), ("half written", half), ("unexplained", unexplained)):
        if urls:
            report.note(f"{name}: {', '.join(urls[:10])}")

    report.goal("writers finished (no request hung)", not stuck,
                f"stuck writers {stuck}" if stuck else f"{WRITERS} writers")
    report.goal("every write answered with 302 is stored", not lost,
                f"{len(lost)} lost of {len(confirmed)} answered writes")
    report.goal("no article half written", not half and not unexplained and not no_links,
                f"{len(half)} with another write's links, {no_links} without links, "
                f"{len(unexplained)} in no known state")
    report.goal("no tag link without its article", orphan_links == 0, f"{orphan_links} links")
    report.goal("failed writes end with the internal-error page",
                not no_answer and not not_error_page,
                f"{len(no_answer)} without an answer, {len(not_error_page)} other pages, "
                f"slowest {ms(max((t.reply.seconds for t in failed), default=0))}")
    report.goal("writes go through again after every start", len(resumed) == len(starts),
                f"{len(resumed)}/{len(starts)} starts followed by an answered write")
    return report
