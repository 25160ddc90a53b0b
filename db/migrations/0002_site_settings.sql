-- The author's choices for the whole site (its name, words, menu, ...), one
-- row per choice. A choice without a row keeps the built-in behaviour, so
-- an empty table serves the pages as before; a new kind of choice is a new
-- name, not a new column.
-- compatible: older servers run on this schema (they never read the table)
CREATE TABLE IF NOT EXISTS site_setting (
  name  text PRIMARY KEY,
  value text NOT NULL
);
