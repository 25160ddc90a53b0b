#!/usr/bin/env python3
"""Reads one feed over HTTP the way feed readers do and prints, as one JSON
object, what the reader made of it: whether it was well-formed, the channel
and every entry. HTML is kept as sent (no sanitising, no link rewriting), so
the caller sees the content exactly as the feed carried it."""
import calendar
import json
import sys

import feedparser


def seconds(parsed):
    return calendar.timegm(parsed) if parsed else None


def main():
    feed = feedparser.parse(sys.argv[1], sanitize_html=False, resolve_relative_uris=False)
    print(json.dumps({
        "bozo": bool(feed.bozo),
        "bozo_exception": str(feed.get("bozo_exception", "")),
        "status": feed.get("status"),
        "version": feed.version,
        "title": feed.feed.get("title"),
        "subtitle": feed.feed.get("subtitle"),
        "author": feed.feed.get("author"),
        "link": feed.feed.get("link"),
        "language": feed.feed.get("language"),
        "links": [[link.get("rel"), link.get("href")] for link in feed.feed.get("links", [])],
        "entries": [{
            "title": entry.get("title"),
            "link": entry.get("link"),
            "id": entry.get("id"),
            "published": seconds(entry.get("published_parsed")),
            "summary": entry.get("summary"),
            "content": [content.value for content in entry.get("content", [])],
            "tags": [tag.term for tag in entry.get("tags", [])],
        } for entry in feed.entries],
    }, ensure_ascii=False))


if __name__ == "__main__":
    main()
