# Reads an XML file with Python's own parser and prints one JSON object a line per element, in
# document order: "path" (the tags from the root, joined by '/'), "@NAME" for each attribute and
# "text" for the element's own text when it has any. A file that is not well-formed XML ends the
# script with status 1 and the parser's message.

import json
import sys
import xml.etree.ElementTree as ElementTree


def dump(element, parent_path):
    path = parent_path + "/" + element.tag if parent_path else element.tag
    line = {"path": path}
    for name, value in element.attrib.items():
        line["@" + name] = value
    if element.text and element.text.strip():
        line["text"] = element.text
    print(json.dumps(line, ensure_ascii=False, separators=(",", ":")))
    for child in element:
        dump(child, path)


def main():
    try:
        root = ElementTree.parse(sys.argv[1]).getroot()
    except ElementTree.ParseError as error:
        print("not well-formed XML: %s" % error, file=sys.stderr)
        return 1
    sys.stdout.reconfigure(encoding="utf-8")
    dump(root, "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
