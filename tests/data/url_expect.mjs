// Prints, for every input of the URL corpus (a JSON array of strings given as the first
// argument), what the WHATWG URL parser of Node makes of it: the serialised URL when it
// parses as an absolute http or https URL, otherwise null. Output: a JSON array.
import { readFileSync } from "node:fs";

const inputs = JSON.parse(readFileSync(process.argv[2], "utf8"));
const out = inputs.map((input) => {
  try {
    const url = new URL(input);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(out, null, 1) + "\n");
