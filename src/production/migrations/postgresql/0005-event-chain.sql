-- Production's tables join the ledger's event chain (ledger step 8): every change of an order,
-- its records and its keys is appended there in the same transaction, and the tables are never
-- emptied. An existing database's chain takes their rows as they are now.
CREATE TRIGGER orders_chain AFTER INSERT OR UPDATE OR DELETE ON orders
    FOR EACH ROW EXECUTE FUNCTION chain_record_change('id');
CREATE TRIGGER order_records_chain AFTER INSERT OR UPDATE OR DELETE ON order_records
    FOR EACH ROW EXECUTE FUNCTION chain_record_change('order_id', 'sequence');
CREATE TRIGGER order_keys_chain AFTER INSERT OR UPDATE OR DELETE ON order_keys
    FOR EACH ROW EXECUTE FUNCTION chain_record_change('id');
CREATE TRIGGER orders_no_truncate BEFORE TRUNCATE ON orders
    FOR EACH STATEMENT EXECUTE FUNCTION chain_refuse_truncate();
CREATE TRIGGER order_records_no_truncate BEFORE TRUNCATE ON order_records
    FOR EACH STATEMENT EXECUTE FUNCTION chain_refuse_truncate();
CREATE TRIGGER order_keys_no_truncate BEFORE TRUNCATE ON order_keys
    FOR EACH STATEMENT EXECUTE FUNCTION chain_refuse_truncate();

DO $$
DECLARE
    r RECORD;
BEGIN
    FOR r IN SELECT id, to_jsonb(t)::TEXT AS row_data FROM orders t ORDER BY id LOOP
        PERFORM chain_append('migration', 'orders', 'start', r.id::TEXT, r.row_data);
    END LOOP;
    FOR r IN SELECT order_id || ':' || sequence AS row_key, to_jsonb(t)::TEXT AS row_data
            FROM order_records t ORDER BY order_id, sequence LOOP
        PERFORM chain_append('migration', 'order_records', 'start', r.row_key, r.row_data);
    END LOOP;
    FOR r IN SELECT id, to_jsonb(t)::TEXT AS row_data FROM order_keys t ORDER BY id LOOP
        PERFORM chain_append('migration', 'order_keys', 'start', r.id::TEXT, r.row_data);
    END LOOP;
END;
$$;
