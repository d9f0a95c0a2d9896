-- Fills the table posts with :posts posts for the benchmark scripts (psql -v posts=N): about 2 kB of HTML
-- each, one post an hour from 2020 on (distinct created_at values), random UUIDs.
truncate posts restart identity;
insert into posts (content, created_at, title, user_id, uuid)
select string_agg('<p>' || repeat(md5(g::text || '-' || k::text) || ' ', 8) || '</p>', E'\n' order by k),
       timestamptz '2020-01-01 00:00:00+00' + g * interval '1 hour',
       'Post number ' || g,
       1,
       gen_random_uuid()
from generate_series(1, :posts) g, generate_series(1, 7) k
group by g
order by g;
vacuum (freeze, analyze) posts;
