-- The shared PostgreSQL ledger, set up by an administrator once per database:
--
--   createdb lanyao_ledger
--   psql -d lanyao_ledger -v ON_ERROR_STOP=1 -f postgresql-setup.sql
--
-- Run it as the role that is to own the ledger's tables (not as an operator). It creates the
-- schema exactly as "lanyao-ledger init" would, and the group role lanyao_operator, which may
-- read the ledger, add entries and settle the outcome of an entry still being written, but may
-- neither delete an entry nor rewrite a finished one. Give each operator a login in that group:
--
--   CREATE ROLE wang LOGIN PASSWORD '…' IN ROLE lanyao_operator;
--
-- Running it again on a ledger that is already set up changes nothing but the grants.
\set ON_ERROR_STOP on
SET client_min_messages = warning;
BEGIN;
SELECT pg_advisory_xact_lock(7428001) AS locked \gset

CREATE TABLE IF NOT EXISTS ledger_schema (
    version INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    applied_at TEXT NOT NULL
);

-- The migrations this lanyao knows, each applied once and recorded, as the program does.
SELECT NOT EXISTS (SELECT 1 FROM ledger_schema WHERE version = 1) AS apply_0001 \gset
\if :apply_0001
\ir ../migrations/postgresql/0001-entries.sql
INSERT INTO ledger_schema (version, name, applied_at)
    VALUES (1, 'entries', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif
SELECT NOT EXISTS (SELECT 1 FROM ledger_schema WHERE version = 2) AS apply_0002 \gset
\if :apply_0002
\ir ../migrations/postgresql/0002-orders.sql
INSERT INTO ledger_schema (version, name, applied_at)
    VALUES (2, 'orders', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif
SELECT NOT EXISTS (SELECT 1 FROM ledger_schema WHERE version = 3) AS apply_0003 \gset
\if :apply_0003
\ir ../migrations/postgresql/0003-outcome-codes.sql
INSERT INTO ledger_schema (version, name, applied_at)
    VALUES (3, 'outcome-codes', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif

-- Production's own steps, recorded in production_schema.
CREATE TABLE IF NOT EXISTS production_schema (
    version INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    applied_at TEXT NOT NULL
);
SELECT NOT EXISTS (SELECT 1 FROM production_schema WHERE version = 1) AS apply_p0001 \gset
\if :apply_p0001
\ir ../../production/migrations/postgresql/0001-orders.sql
INSERT INTO production_schema (version, name, applied_at)
    VALUES (1, 'orders', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator') THEN
        CREATE ROLE lanyao_operator NOLOGIN;
    END IF;
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO lanyao_operator', current_database());
END;
$$;

-- Operators read everything, add entries, and set only the outcome columns; the trigger of
-- migration 3 lets an outcome move only forward (writing → any, unknown → succeeded/failed,
-- succeeded → verified/verification_failed). No DELETE, no TRUNCATE, no other UPDATE.
REVOKE ALL ON ledger_schema, production_schema, entries FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO lanyao_operator;
GRANT SELECT ON ledger_schema, production_schema TO lanyao_operator;
GRANT SELECT, INSERT ON entries TO lanyao_operator;
GRANT UPDATE (outcome, error_number, error_description, differences, finished_at)
    ON entries TO lanyao_operator;
-- Production orders: operators create orders, take serials (moving an order's counter) and
-- record what became of each key; nothing is deleted.
REVOKE ALL ON orders, order_records, order_keys FROM PUBLIC;
GRANT SELECT, INSERT ON orders, order_records, order_keys TO lanyao_operator;
GRANT UPDATE (next_sequence) ON orders TO lanyao_operator;
GRANT UPDATE (state, detail, entry_id) ON order_keys TO lanyao_operator;

COMMIT;
