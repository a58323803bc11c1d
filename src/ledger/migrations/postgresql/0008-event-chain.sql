-- The event chain: every change of the ledger's and production's tables is appended here in the
-- transaction that makes it, as the row now is, and linked to the event before it by
-- hash = SHA-256(previous hash, event). lanyao-ledger verify replays it and compares the tables
-- with it, so a row changed, added or deleted without the program is found afterwards. The
-- columns and the hashed text are the same on SQLite, where the program computes the hash.
CREATE TABLE ledger_events (
    seq BIGINT PRIMARY KEY,
    stamped_at TEXT NOT NULL,
    login TEXT NOT NULL,
    -- The write function that made the change, "migration", or on SQLite "program".
    via TEXT NOT NULL,
    table_name TEXT NOT NULL,
    change TEXT NOT NULL,
    row_key TEXT NOT NULL,
    -- The row after the change as JSON; NULL when it no longer exists.
    row_data TEXT,
    hash TEXT NOT NULL UNIQUE
);

-- The text that is hashed, one field a line; the program builds the same (chain.cpp).
CREATE FUNCTION chain_event_hash(p_previous TEXT, p_seq BIGINT, p_stamped_at TEXT, p_login TEXT,
    p_via TEXT, p_table TEXT, p_change TEXT, p_key TEXT, p_row TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE AS $$
    SELECT encode(sha256(convert_to(concat_ws(E'\n', p_previous, p_seq::TEXT, p_stamped_at,
        p_login, p_via, p_table, p_change, p_key, COALESCE(p_row, '')), 'UTF8')), 'hex')
$$;

-- Appends one event. The transaction-level lock makes the chain one line whatever the number of
-- stations: the next writer waits until this transaction ends and then reads its last event
-- (each statement of a function sees what was committed before it began).
CREATE FUNCTION chain_append(p_via TEXT, p_table TEXT, p_change TEXT, p_key TEXT, p_row TEXT)
RETURNS VOID LANGUAGE plpgsql AS $$
DECLARE
    last_seq BIGINT;
    last_hash TEXT;
    stamped TEXT := ledger_now();
BEGIN
    PERFORM pg_advisory_xact_lock(7428002);
    SELECT seq, hash INTO last_seq, last_hash FROM ledger_events ORDER BY seq DESC LIMIT 1;
    last_seq := COALESCE(last_seq, 0) + 1;
    INSERT INTO ledger_events VALUES (last_seq, stamped, session_user, p_via, p_table, p_change,
        p_key, p_row, chain_event_hash(COALESCE(last_hash, repeat('0', 64)), last_seq, stamped,
            session_user, p_via, p_table, p_change, p_key, p_row));
END;
$$;

-- The row trigger of every chained table; its arguments name the table's key columns. A change
-- is taken only from the ledger's and production's write functions, or from the migration
-- runner (which holds lock 7428001): the owner's own UPDATE in psql is refused, and with the
-- trigger switched off it leaves the table unlike the chain, which verify reports.
CREATE FUNCTION chain_record_change() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    stack TEXT;
    made_by TEXT;
    old_row JSONB;
    new_row JSONB;
    old_key TEXT;
    new_key TEXT;
BEGIN
    GET DIAGNOSTICS stack = PG_CONTEXT;
    -- The outermost write function on the stack; this trigger's own functions are chain_*.
    SELECT m[1] INTO made_by
        FROM regexp_matches(stack, 'function ((?:ledger|production)_[a-z_]+)\(', 'g')
            WITH ORDINALITY AS found(m, n)
        ORDER BY n DESC LIMIT 1;
    IF made_by IS NULL THEN
        IF EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory'
                AND pid = pg_backend_pid() AND classid = 0 AND objid = 7428001
                AND objsubid = 1 AND granted) THEN
            made_by := 'migration';
        ELSE
            RAISE EXCEPTION '表 % 只能经由岚钥的函数改动，% 直接改动它被拒绝了。',
                TG_TABLE_NAME, session_user
                USING ERRCODE = 'LY006',
                    HINT = '请用 lanyao 程序或 lanyao-ledger 改动台账。';
        END IF;
    END IF;
    IF TG_OP <> 'INSERT' THEN
        old_row := to_jsonb(OLD);
        SELECT string_agg(old_row ->> k, ':' ORDER BY n) INTO old_key
            FROM unnest(TG_ARGV) WITH ORDINALITY AS a(k, n);
    END IF;
    IF TG_OP <> 'DELETE' THEN
        new_row := to_jsonb(NEW);
        SELECT string_agg(new_row ->> k, ':' ORDER BY n) INTO new_key
            FROM unnest(TG_ARGV) WITH ORDINALITY AS a(k, n);
    END IF;
    -- A row whose key changes leaves its old key empty.
    IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND old_key <> new_key) THEN
        PERFORM chain_append(made_by, TG_TABLE_NAME, 'delete', old_key, NULL);
    END IF;
    IF TG_OP <> 'DELETE' THEN
        PERFORM chain_append(made_by, TG_TABLE_NAME, lower(TG_OP), new_key, new_row::TEXT);
    END IF;
    RETURN NULL;
END;
$$;

-- Row triggers do not see TRUNCATE; the chained tables are never emptied.
CREATE FUNCTION chain_refuse_truncate() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION '表 % 不能清空：台账只增不删。', TG_TABLE_NAME USING ERRCODE = 'LY006';
END;
$$;

-- The chain itself only grows, for every role; an owner who switches this off is found by a
-- head written down before.
CREATE FUNCTION chain_append_only() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION '台账的事件链只能追加，不能改动或删除。' USING ERRCODE = 'LY006';
END;
$$;
CREATE TRIGGER ledger_events_append_only BEFORE UPDATE OR DELETE ON ledger_events
    FOR EACH ROW EXECUTE FUNCTION chain_append_only();
CREATE TRIGGER ledger_events_no_truncate BEFORE TRUNCATE ON ledger_events
    FOR EACH STATEMENT EXECUTE FUNCTION chain_append_only();

CREATE TRIGGER entries_chain AFTER INSERT OR UPDATE OR DELETE ON entries
    FOR EACH ROW EXECUTE FUNCTION chain_record_change('id');
CREATE TRIGGER entries_no_truncate BEFORE TRUNCATE ON entries
    FOR EACH STATEMENT EXECUTE FUNCTION chain_refuse_truncate();

-- An existing ledger's chain starts from its entries as they are now.
DO $$
DECLARE
    e RECORD;
BEGIN
    FOR e IN SELECT id, to_jsonb(t)::TEXT AS row_data FROM entries t ORDER BY id LOOP
        PERFORM chain_append('migration', 'entries', 'start', e.id::TEXT, e.row_data);
    END LOOP;
END;
$$;

-- The rights (src/ledger/admin/operator-rights.sql, run after this step): operators read the
-- chain as they read every table, so that any desk can verify it and show its head; nobody calls
-- chain_append or chain_event_hash directly, as an operator who could append would forge events.
