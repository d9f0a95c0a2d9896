"""Reads the Atom feed in the file named by its argument the way feed readers do, with Debian's feedparser.

Prints "bozo 0" (or 1 and the reason, when feedparser found the feed ill-formed), then one line for the
feed and one line an entry, every field as the hexadecimal digits of its UTF-8 bytes so that any text
survives the trip. An entry's content is taken by the XML parser of the standard library too, exactly
as the document holds it, since feed readers tidy it up.
"""
import sys
import xml.etree.ElementTree as ElementTree

import feedparser

ATOM = "{http://www.w3.org/2005/Atom}"


def hexed(*fields):
    return " ".join(field.encode("utf-8").hex() or "-" for field in fields)


def link(links, rel):
    return next((item["href"] for item in links if item.get("rel") == rel), "")


with open(sys.argv[1], "rb") as file:
    document = file.read()
feed = feedparser.parse(document, sanitize_html=False, resolve_relative_uris=False)
print("bozo", int(bool(feed.bozo)), repr(feed.get("bozo_exception", "")))
print("feed", hexed(feed.feed.title, feed.feed.id, link(feed.feed.links, "self"),
                    link(feed.feed.links, "alternate"), feed.feed.updated, feed.feed.author))
contents = [entry.findtext(ATOM + "content") or "" for entry in ElementTree.fromstring(document).iter(ATOM + "entry")]
for entry, content in zip(feed.entries, contents):
    print("entry", hexed(entry.title, entry.id, entry.link, entry.published, entry.updated,
                         entry.content[0].type, content))
