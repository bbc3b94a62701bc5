#!/usr/bin/python3
"""Reads the viewer as a screen reader does, over AT-SPI.

    a11y_client.py PROGRAM DOCUMENT-NAME

Finds the application named PROGRAM on the accessibility bus, its document
named DOCUMENT-NAME, reads the text of the shown page whole and line by line,
finds its links and their targets, and checks that every button and text
field of the program has a name. Prints what it read; exits non-zero with
the reason on the first thing missing.
"""

import sys
import time

import pyatspi

EXPECTED_LINES = ["Accessible reading test", "Second line of text", "Example site", "Go to page two"]
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SPIN_BUTTON,
}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_for(what, find, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.2)
    fail("no " + what)


def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for child in children(node):
        yield from walk(child, depth + 1)


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == name:
            return app
    return None


def main():
    program, document_name = sys.argv[1], sys.argv[2]
    app = wait_for("application '%s' on the bus" % program, lambda: application(program))
    print("application:", app.name)

    def document():
        for node in walk(app):
            if node.getRole() == pyatspi.ROLE_DOCUMENT_FRAME and node.name == document_name:
                return node
        return None

    doc = wait_for("document named '%s'" % document_name, document)
    print("document:", doc.name, "-", doc.description)
    if "Page 1 of 2" not in doc.description:
        fail("the document does not say where the view is: '%s'" % doc.description)

    page = wait_for("page 1 in the document",
                    lambda: next((c for c in children(doc) if c.name == "Page 1"), None))
    text = page.queryText()
    expected = "\n".join(EXPECTED_LINES)
    whole = wait_for("text on page 1",
                     lambda: text.getText(0, -1) if text.characterCount > 0 else None)
    print("page 1 text:", repr(whole))
    if whole != expected:
        fail("page 1 reads %r, expected %r" % (whole, expected))

    # Line by line, as a screen reader moves through it.
    offset = 0
    for number, line in enumerate(EXPECTED_LINES):
        content, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        print("line %d: %r (%d-%d)" % (number + 1, content, start, end))
        if content.rstrip("\n") != line:
            fail("line %d reads %r, expected %r" % (number + 1, content, line))
        offset = end
    extents = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
    if extents[2] <= 0 or extents[3] <= 0:
        fail("the first character has no box: %r" % (extents,))

    def links():
        found = [c for c in children(page) if c.getRole() == pyatspi.ROLE_LINK]
        return found if len(found) == 2 else None

    found = wait_for("two links on page 1", links)
    names = [link.name for link in found]
    print("links:", names, [link.queryAction().getName(0) for link in found])
    if names != ["Example site", "Go to page two"]:
        fail("the links are %r" % names)

    unnamed = []
    count = 0
    for node in walk(app):
        if node.getRole() in CONTROL_ROLES and node.getState().contains(pyatspi.STATE_SHOWING):
            count += 1
            if not node.name:
                unnamed.append("%s in %s" % (node.getRoleName(), node.parent.name if node.parent else "?"))
    print("controls shown:", count)
    if count < 5:
        fail("only %d controls found" % count)
    if unnamed:
        fail("controls without a name: %s" % ", ".join(unnamed))
    print("OK")


main()
