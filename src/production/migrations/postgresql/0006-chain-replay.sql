-- Production's schema steps join the event chain as the ledger's do (ledger step 9), so that the
-- commit and lanyao-ledger verify find each migration event inside its step; the steps recorded
-- before start it here.
CREATE TRIGGER production_schema_chain AFTER INSERT OR UPDATE OR DELETE ON production_schema
    FOR EACH ROW EXECUTE FUNCTION chain_record_change('version');
CREATE TRIGGER production_schema_no_truncate BEFORE TRUNCATE ON production_schema
    FOR EACH STATEMENT EXECUTE FUNCTION chain_refuse_truncate();
DO $$
DECLARE
    r RECORD;
BEGIN
    FOR r IN SELECT version, to_jsonb(t)::TEXT AS row_data FROM production_schema t
            ORDER BY version LOOP
        PERFORM chain_append('migration', 'production_schema', 'start', r.version::TEXT,
            r.row_data);
    END LOOP;
END;
$$;
