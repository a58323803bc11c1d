-- The schema steps join the event chain: each step recorded in ledger_schema is noted, and sealed
-- by the migration runner's commit as "migration", so that lanyao-ledger verify sees every
-- migration event inside the step that made it. The steps recorded before start the chain here.
-- The refusals of the append-only triggers are said in Chinese.
CREATE TRIGGER ledger_schema_chain_insert AFTER INSERT ON ledger_schema
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('ledger_schema', 'insert', NEW.version);
END;
CREATE TRIGGER ledger_schema_chain_update AFTER UPDATE ON ledger_schema
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        SELECT 'ledger_schema', 'delete', OLD.version WHERE OLD.version <> NEW.version;
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('ledger_schema', 'update', NEW.version);
END;
CREATE TRIGGER ledger_schema_chain_delete AFTER DELETE ON ledger_schema
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('ledger_schema', 'delete', OLD.version);
END;
INSERT INTO ledger_changes (table_name, change, row_key)
    SELECT 'ledger_schema', 'start', version FROM ledger_schema ORDER BY version;

DROP TRIGGER entries_append_only;
CREATE TRIGGER entries_append_only BEFORE UPDATE ON entries
WHEN NEW.id IS NOT OLD.id OR NEW.written_at IS NOT OLD.written_at
    OR NEW.serial IS NOT OLD.serial OR NEW.properties IS NOT OLD.properties
    OR NEW.station IS NOT OLD.station OR NEW.operator IS NOT OLD.operator
    OR NEW.source IS NOT OLD.source OR NEW.order_ref IS NOT OLD.order_ref
    OR NEW.process_id IS NOT OLD.process_id
    OR NOT ((OLD.outcome = 'writing' AND NEW.outcome <> 'writing')
        OR (OLD.outcome = 'unknown' AND NEW.outcome IN ('succeeded', 'failed'))
        OR (OLD.outcome = 'succeeded' AND NEW.outcome IN ('verified', 'verification_failed')))
BEGIN
    SELECT RAISE(ABORT, '台账的记录只能追加：已记下的内容不能改，结果只能按规定的一步往前走');
END;
DROP TRIGGER ledger_events_append_only;
CREATE TRIGGER ledger_events_append_only BEFORE UPDATE ON ledger_events
BEGIN
    SELECT RAISE(ABORT, '台账的事件链只能追加，不能改动或删除');
END;
DROP TRIGGER ledger_events_no_delete;
CREATE TRIGGER ledger_events_no_delete BEFORE DELETE ON ledger_events
BEGIN
    SELECT RAISE(ABORT, '台账的事件链只能追加，不能改动或删除');
END;
