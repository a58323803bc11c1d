-- The shared PostgreSQL ledger, set up by an administrator once per database:
--
--   createdb lanyao_ledger
--   psql -d lanyao_ledger -v ON_ERROR_STOP=1 -f postgresql-setup.sql
--
-- Run it as the role that is to own the ledger's tables (not as an operator). It creates the
-- schema exactly as "lanyao-ledger init" would, and the group role lanyao_operator, which may
-- read the ledger and write it only through the ledger's functions (ledger step 4, production
-- step 2): they add entries and move outcomes only forward, and stamp the operator and the time
-- from the server. An operator can neither write a table directly, nor forge an entry, nor
-- rewrite a finished one. Step 5 checks the text of serials, order numbers and customers
-- (ledger_check_text) as the program does. Step 8 (and production's step 5) appends every change
-- of the tables to the event chain, ledger_events, which "lanyao-ledger verify" checks; the
-- owner's own changes of the tables are refused. Give each operator a login in that group:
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
SELECT NOT EXISTS (SELECT 1 FROM ledger_schema WHERE version = 4) AS apply_0004 \gset
\if :apply_0004
\ir ../migrations/postgresql/0004-write-functions.sql
INSERT INTO ledger_schema (version, name, applied_at)
    VALUES (4, 'write-functions', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif
SELECT NOT EXISTS (SELECT 1 FROM ledger_schema WHERE version = 5) AS apply_0005 \gset
\if :apply_0005
\ir ../migrations/postgresql/0005-text-rules.sql
INSERT INTO ledger_schema (version, name, applied_at)
    VALUES (5, 'text-rules', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif
SELECT NOT EXISTS (SELECT 1 FROM ledger_schema WHERE version = 6) AS apply_0006 \gset
\if :apply_0006
\ir ../migrations/postgresql/0006-state-machine.sql
INSERT INTO ledger_schema (version, name, applied_at)
    VALUES (6, 'state-machine', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif
SELECT NOT EXISTS (SELECT 1 FROM ledger_schema WHERE version = 8) AS apply_0008 \gset
\if :apply_0008
\ir ../migrations/postgresql/0008-event-chain.sql
INSERT INTO ledger_schema (version, name, applied_at)
    VALUES (8, 'event-chain', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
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
SELECT NOT EXISTS (SELECT 1 FROM production_schema WHERE version = 2) AS apply_p0002 \gset
\if :apply_p0002
\ir ../../production/migrations/postgresql/0002-write-functions.sql
INSERT INTO production_schema (version, name, applied_at)
    VALUES (2, 'write-functions', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif
SELECT NOT EXISTS (SELECT 1 FROM production_schema WHERE version = 3) AS apply_p0003 \gset
\if :apply_p0003
\ir ../../production/migrations/postgresql/0003-state-machine.sql
INSERT INTO production_schema (version, name, applied_at)
    VALUES (3, 'state-machine', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif
SELECT NOT EXISTS (SELECT 1 FROM production_schema WHERE version = 5) AS apply_p0005 \gset
\if :apply_p0005
\ir ../../production/migrations/postgresql/0005-event-chain.sql
INSERT INTO production_schema (version, name, applied_at)
    VALUES (5, 'event-chain', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));
\endif

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator') THEN
        CREATE ROLE lanyao_operator NOLOGIN;
    END IF;
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO lanyao_operator', current_database());
END;
$$;

-- Operators read everything and write nothing directly: every change goes through the
-- functions, which allow only the legal moves (see docs/ledger.md). The grants of earlier setups
-- (INSERT on the tables, UPDATE of some columns) are taken back here. The event chain is read by
-- every desk (verify, the head) and written only by the tables' triggers.
REVOKE ALL ON ledger_schema, production_schema, entries, orders, order_records, order_keys,
    ledger_events FROM PUBLIC, lanyao_operator;
GRANT SELECT ON ledger_schema, production_schema, entries, orders, order_records, order_keys,
    ledger_events TO lanyao_operator;
DO $$
DECLARE
    f REGPROCEDURE;
BEGIN
    EXECUTE format('GRANT USAGE ON SCHEMA %I TO lanyao_operator', current_schema());
    FOR f IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = current_schema()::regnamespace
            AND p.proname IN ('ledger_now', 'ledger_begin_write', 'ledger_finish_write',
                'ledger_mark_abandoned', 'ledger_resolve', 'ledger_verify',
                'ledger_report_characters', 'ledger_text_problem', 'ledger_check_text',
                'production_create_order', 'production_add_record',
                'production_settle_interrupted', 'production_claim', 'production_finish_key',
                'production_settle_key') LOOP
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
        EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO lanyao_operator', f);
    END LOOP;
END;
$$;

COMMIT;
