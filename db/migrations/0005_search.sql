-- compatible: older servers name the article columns they read and write.
-- Full-text search over the articles, in the dictionary of the site's
-- language, and trigrams of the titles for the readers' misspellings.
--
-- A generated column may only read its own row, so the dictionary is a
-- column too: search_config follows the site_setting row "language"
-- ("en": english, anything else or none: russian). Saving another language
-- rewrites search_config on every article, which makes PostgreSQL compute
-- every search_vector again; the administration's statements never name
-- either column.

CREATE EXTENSION IF NOT EXISTS pg_trgm;

CREATE OR REPLACE FUNCTION article_search_config() RETURNS regconfig AS $$
  SELECT CASE WHEN (SELECT value FROM site_setting WHERE name = 'language') = 'en'
              THEN 'english'::regconfig ELSE 'russian'::regconfig END;
$$ LANGUAGE sql STABLE;

ALTER TABLE article ADD COLUMN IF NOT EXISTS search_config regconfig NOT NULL
  DEFAULT 'russian'::regconfig;

-- The text is stored as HTML: its tags are no words. A tsvector holds at most
-- 1 MB, so an article longer than a small book is searched by its start.
ALTER TABLE article ADD COLUMN IF NOT EXISTS search_vector tsvector GENERATED ALWAYS AS (
  setweight(to_tsvector(search_config, coalesce(title, '')), 'A') ||
  setweight(to_tsvector(search_config, coalesce(preview_text, '')), 'B') ||
  setweight(to_tsvector(search_config,
                        left(regexp_replace(text, '<[^>]*>', ' ', 'g'), 200000)), 'C')
) STORED;

CREATE INDEX IF NOT EXISTS article_search_vector_idx ON article USING gin (search_vector);
CREATE INDEX IF NOT EXISTS article_title_trgm_idx ON article USING gin (title gin_trgm_ops);

-- A new article takes the site's dictionary. Generated columns are computed
-- after BEFORE triggers, so the vector already uses it.
CREATE OR REPLACE FUNCTION article_take_search_config() RETURNS trigger AS $$
BEGIN
  NEW.search_config := article_search_config();
  RETURN NEW;
END;
$$ LANGUAGE plpgsql;

CREATE OR REPLACE TRIGGER article_take_search_config BEFORE INSERT ON article
  FOR EACH ROW EXECUTE FUNCTION article_take_search_config();

-- Rebuilding the vectors for a new language is no edit of the articles:
-- their last change (sitemap, feeds) stays.
CREATE OR REPLACE FUNCTION article_touch_updated_at() RETURNS trigger AS $$
BEGIN
  IF NEW.search_config IS DISTINCT FROM OLD.search_config THEN
    RETURN NEW;
  END IF;
  NEW.updated_at := now();
  RETURN NEW;
END;
$$ LANGUAGE plpgsql;

-- Nor is it a save to keep a revision of.
CREATE OR REPLACE TRIGGER article_keep_revision AFTER UPDATE ON article
  FOR EACH ROW WHEN (OLD.search_config IS NOT DISTINCT FROM NEW.search_config)
  EXECUTE FUNCTION article_keep_revision();

CREATE OR REPLACE FUNCTION site_setting_rebuild_search() RETURNS trigger AS $$
DECLARE
  config regconfig := article_search_config();
BEGIN
  UPDATE article SET search_config = config WHERE search_config <> config;
  RETURN NULL;
END;
$$ LANGUAGE plpgsql;

CREATE OR REPLACE TRIGGER site_setting_rebuild_search
  AFTER INSERT OR UPDATE OR DELETE ON site_setting
  FOR EACH STATEMENT EXECUTE FUNCTION site_setting_rebuild_search();

-- A database whose language was chosen before this migration.
UPDATE article SET search_config = article_search_config()
  WHERE search_config IS DISTINCT FROM article_search_config();
