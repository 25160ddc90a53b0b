-- compatible: older servers never read these rows.
-- A blog started on this schema begins with the recommended choices: a
-- cover is optional and a date to come schedules an article. A database
-- that already holds articles keeps the behaviour its author knows, until
-- the author changes it on the site page.
INSERT INTO site_setting (name, value)
SELECT choice.name, 'on'
FROM (VALUES ('cover_optional'), ('scheduling')) AS choice (name)
WHERE NOT EXISTS (SELECT 1 FROM article)
ON CONFLICT (name) DO NOTHING;
