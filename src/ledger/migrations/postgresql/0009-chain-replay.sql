-- The event chain closes what an owner could use without leaving a trace in verify, and no login
-- can stall it:
-- * the chain is serialised by a row lock on chain_lock, which only its owner may take (an
--   advisory lock is open to every role), and sessions of other roles may not sit idle in a
--   transaction that holds it;
-- * an event enters ledger_events only through chain_append(), and chain_append() only from the
--   chain's triggers or for a schema step;
-- * a change is the write function's only when that function is one of the ledger's, by its
--   exact name, the schema's own and running with the owner's rights, never by a prefix;
-- * a change made under the migration lock must belong to a schema step recorded in the same
--   transaction: the version tables join the chain, and a check at the commit looks for the step;
-- * refusals are said in Chinese.
-- lanyao-ledger verify replays every event against the moves as well (src/ledger/moves.cpp), so
-- an owner who switches these off is still named there.

CREATE TABLE chain_lock (
    id INTEGER PRIMARY KEY CHECK (id = 1)
);
INSERT INTO chain_lock VALUES (1);

-- The write functions whose changes the chain takes: the via of the moves in the program's table
-- of moves (tests/ledger/tst_ledgerserver.cpp holds the two to the same names).
CREATE FUNCTION chain_write_functions() RETURNS TEXT[] LANGUAGE sql IMMUTABLE AS $$
    SELECT ARRAY['ledger_begin_write', 'ledger_finish_write', 'ledger_mark_abandoned',
        'ledger_resolve', 'ledger_verify', 'production_create_order', 'production_add_record',
        'production_claim', 'production_finish_key', 'production_settle_interrupted',
        'production_release_claim', 'production_settle_key']
$$;

-- Appends one event. The row lock makes the chain one line whatever the number of stations: the
-- next writer waits until this transaction ends and then reads its last event (each statement
-- of a function sees what was committed before it began). Only the owner may take it, and a
-- session of another role must have a short idle-in-transaction limit, so that no login can hold
-- it for longer than a write takes. The INSERT stays on one line: ledger_events' guard reads it
-- from the call stack.
CREATE OR REPLACE FUNCTION chain_append(p_via TEXT, p_table TEXT, p_change TEXT, p_key TEXT,
    p_row TEXT)
RETURNS VOID LANGUAGE plpgsql AS $$
DECLARE
    last_seq BIGINT;
    last_hash TEXT;
    stamped TEXT := ledger_now();
    idle INTEGER;
    stack TEXT;
BEGIN
    -- Outside a trigger only the migration runner appends, and the move of a desk's ledger
    -- (ledger_move, the owner's own act) its events, each named 'move' in the chain.
    IF pg_trigger_depth() = 0 AND p_via = 'move' THEN
        GET DIAGNOSTICS stack = PG_CONTEXT;
        -- The first function frame below this one (a PERFORM's statement may span lines).
        IF substring(stack FROM E'\nPL/pgSQL function ([a-z_]+\\([a-z, ]*\\)) line') IS DISTINCT FROM 'ledger_move(text,text)' THEN
            p_via := NULL;
        END IF;
    END IF;
    IF p_via IS NULL OR (p_via NOT IN ('migration', 'move') AND pg_trigger_depth() = 0) THEN
        RAISE EXCEPTION '台账的事件只能由表的触发器记入事件链，% 直接追加被拒绝了。',
            session_user USING ERRCODE = 'LY006';
    END IF;
    IF session_user <> (SELECT pg_get_userbyid(c.relowner) FROM pg_class c
            WHERE c.oid = 'ledger_events'::regclass) THEN
        SELECT s.setting::INTEGER INTO idle FROM pg_settings s
            WHERE s.name = 'idle_in_transaction_session_timeout';
        IF idle NOT BETWEEN 1 AND 5000 THEN
            RAISE EXCEPTION '这个连接的 idle_in_transaction_session_timeout 是 % 毫秒：改动台账的连接不能在事务中空闲超过 5 秒，否则别的工作站都要等它。请不要改这个设置。',
                idle USING ERRCODE = 'LY006';
        END IF;
    END IF;
    PERFORM 1 FROM chain_lock WHERE id = 1 FOR UPDATE;
    SELECT seq, hash INTO last_seq, last_hash FROM ledger_events ORDER BY seq DESC LIMIT 1;
    last_seq := COALESCE(last_seq, 0) + 1;
    INSERT INTO ledger_events VALUES (last_seq, stamped, session_user, p_via, p_table, p_change, p_key, p_row, chain_event_hash(COALESCE(last_hash, repeat('0', 64)), last_seq, stamped, session_user, p_via, p_table, p_change, p_key, p_row));
END;
$$;

-- The row trigger of every chained table; its arguments name the table's key columns. A change
-- is taken from the outermost of the ledger's write functions on the call stack, named exactly,
-- found in this schema and running with the owner's rights; or, under the migration runner's
-- lock 7428001, as "migration", which the commit then holds to a recorded schema step. The
-- owner's own UPDATE in psql, or one from a function of its own, is refused.
CREATE OR REPLACE FUNCTION chain_record_change() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    stack TEXT;
    made_by TEXT;
    f RECORD;
    old_row JSONB;
    new_row JSONB;
    old_key TEXT;
    new_key TEXT;
BEGIN
    GET DIAGNOSTICS stack = PG_CONTEXT;
    FOR f IN SELECT m[1] AS name, m[2] AS args
            FROM regexp_matches(stack, 'PL/pgSQL function ([a-z_]+)\(([^()]*)\) line', 'g')
                WITH ORDINALITY AS found(m, n)
            ORDER BY n DESC LOOP
        IF f.name = ANY (chain_write_functions()) AND EXISTS (SELECT 1 FROM pg_proc p
                WHERE p.oid = to_regprocedure(f.name || '(' || f.args || ')')
                AND p.pronamespace = current_schema()::regnamespace AND p.prosecdef
                AND p.proowner = (SELECT c.relowner FROM pg_class c WHERE c.oid = TG_RELID)) THEN
            made_by := f.name;
            EXIT;
        END IF;
    END LOOP;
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

-- Nothing but chain_append() inserts into the chain: the statement just below this trigger on
-- the call stack must be its INSERT.
CREATE FUNCTION chain_guard_insert() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    stack TEXT;
BEGIN
    GET DIAGNOSTICS stack = PG_CONTEXT;
    IF split_part(stack, E'\n', 3)
            NOT LIKE 'PL/pgSQL function chain_append(text,text,text,text,text) line % at SQL statement' THEN
        RAISE EXCEPTION '台账的事件链只能由岚钥的触发器追加，% 直接插入事件被拒绝了。', session_user
            USING ERRCODE = 'LY006';
    END IF;
    RETURN NEW;
END;
$$;
CREATE TRIGGER ledger_events_guard_insert BEFORE INSERT ON ledger_events
    FOR EACH ROW EXECUTE FUNCTION chain_guard_insert();

-- At the commit, a migration event needs its schema step after it in the chain: while this
-- transaction holds the chain's lock, the events after it are its own.
CREATE FUNCTION chain_check_migration() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM ledger_events WHERE seq > NEW.seq AND via = 'migration'
            AND table_name IN ('ledger_schema', 'production_schema') AND change = 'insert') THEN
        RAISE EXCEPTION '第 % 条事件记为数据库结构升级所做，但这个事务没有记下任何升级步骤：持有升级锁也不能直接改动台账。',
            NEW.seq USING ERRCODE = 'LY006';
    END IF;
    RETURN NULL;
END;
$$;
CREATE CONSTRAINT TRIGGER ledger_events_migration_in_step AFTER INSERT ON ledger_events
    DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
    WHEN (NEW.via = 'migration' AND NEW.table_name NOT IN ('ledger_schema', 'production_schema'))
    EXECUTE FUNCTION chain_check_migration();

-- The ledger's schema steps join the chain; the steps recorded before start it here.
CREATE TRIGGER ledger_schema_chain AFTER INSERT OR UPDATE OR DELETE ON ledger_schema
    FOR EACH ROW EXECUTE FUNCTION chain_record_change('version');
CREATE TRIGGER ledger_schema_no_truncate BEFORE TRUNCATE ON ledger_schema
    FOR EACH STATEMENT EXECUTE FUNCTION chain_refuse_truncate();
DO $$
DECLARE
    r RECORD;
BEGIN
    FOR r IN SELECT version, to_jsonb(t)::TEXT AS row_data FROM ledger_schema t ORDER BY version LOOP
        PERFORM chain_append('migration', 'ledger_schema', 'start', r.version::TEXT, r.row_data);
    END LOOP;
END;
$$;

-- The owner's refusal in the words of the others.
CREATE OR REPLACE FUNCTION entries_append_only() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.id IS DISTINCT FROM OLD.id OR NEW.written_at IS DISTINCT FROM OLD.written_at
        OR NEW.serial IS DISTINCT FROM OLD.serial
        OR NEW.properties IS DISTINCT FROM OLD.properties
        OR NEW.station IS DISTINCT FROM OLD.station
        OR NEW.operator IS DISTINCT FROM OLD.operator
        OR NEW.source IS DISTINCT FROM OLD.source
        OR NEW.order_ref IS DISTINCT FROM OLD.order_ref
        OR NEW.process_id IS DISTINCT FROM OLD.process_id
        OR NOT ((OLD.outcome = 'writing' AND NEW.outcome <> 'writing')
            OR (OLD.outcome = 'unknown' AND NEW.outcome IN ('succeeded', 'failed'))
            OR (OLD.outcome = 'succeeded' AND NEW.outcome IN ('verified', 'verification_failed'))) THEN
        RAISE EXCEPTION '台账的记录只能追加：第 % 条记录已记下的内容不能改，结果只能按规定的一步往前走。',
            OLD.id USING ERRCODE = 'LY006';
    END IF;
    RETURN NEW;
END;
$$;

-- Sessions other than the owner's may not sit idle in a transaction (and so on the chain's lock)
-- for more than 5 seconds; the owner's maintenance in psql is not cut off. Set where the running
-- role may (the database's owner, as docs/ledger.md sets it up); chain_append() refuses a session
-- without the limit in any case.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_database d WHERE d.datname = current_database()
            AND pg_has_role(current_user, d.datdba, 'MEMBER')) THEN
        EXECUTE format('ALTER DATABASE %I SET idle_in_transaction_session_timeout = %L',
            current_database(), '5s');
        EXECUTE format('ALTER ROLE %I IN DATABASE %I SET idle_in_transaction_session_timeout = 0',
            current_user, current_database());
    END IF;
END;
$$;
